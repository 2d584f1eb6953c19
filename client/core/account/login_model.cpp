/*
 * Wraps the two texts in a JSON object and hands it to the user service, which returns the
 * answer's body; the service's failures reach the caller unchanged.
 */
#include "login_model.h"

LoginModel::LoginModel(QObject* parent) : BaseModel(parent) {}

LoginModel::LoginModel(HttpUtil& http, QObject* parent) : BaseModel(parent), _userService(http) {}

QCoro::Task<nlohmann::ordered_json> LoginModel::login(QString username, QString password) {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["username"] = username.toStdString();
    params["password"] = password.toStdString();
    return _userService.login(std::move(params));
}
