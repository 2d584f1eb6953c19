// Runs a login for the login, registration and password-reset screens. Never notifies. UI thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/user_service.h"
#include "core/base_model.h"

class LoginModel : public BaseModel {
    Q_OBJECT
public:
    explicit LoginModel(QObject* parent = nullptr);
    // A model whose service talks through `http` (tests).
    explicit LoginModel(HttpUtil& http, QObject* parent = nullptr);

    // The body of the login call for {"username": username, "password": password}; failures rise.
    QCoro::Task<nlohmann::ordered_json> login(QString username, QString password);

private:
    UserService _userService;
};
