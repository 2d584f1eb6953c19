// Where the user is, and the China routing lists. Shared through the model registry; UI thread only.
#pragma once

#include "app/base_model.h"

class MyIpModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;
};
