// Who is logged in: derived from the stored token and re-read on every refresh. Shared through the model
// registry; UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include "app/base_model.h"

class UserModel : public BaseModel {
    Q_OBJECT
public:
    using BaseModel::BaseModel;

    bool hasLogin() const { return _hasLogin; }

    // Re-reads the login state, notifies, then records that the privacy agreement was accepted.
    QCoro::Task<> refreshData();

private:
    bool _hasLogin = false;
};
