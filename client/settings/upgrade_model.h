// The state of the upgrade check and the installer download. Shared through the model registry; UI thread only.
#pragma once

#include "app/base_model.h"

class UpgradeModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;
};
