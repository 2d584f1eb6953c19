// The node list and the chosen node. Shared through the model registry; UI thread only.
#pragma once

#include "app/base_model.h"

class ServerModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;
};
