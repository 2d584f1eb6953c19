// Notifies the store screens; holds no data of its own. Shared through the model registry; UI thread only.
#pragma once

#include "core/base/base_model.h"

class PlanModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;
};
