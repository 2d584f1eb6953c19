// The connection controller: connects and disconnects through the engine. Shared through the model registry; UI thread only.
#pragma once

#include "app/base_model.h"

class AppModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;
};
