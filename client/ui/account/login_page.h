// The login screen (route "/login"): e-mail and password, the consent sheet before the first login of a store,
// then the token, the user record, the configuration and the node list; it closes once the user is logged in
// with a node list. UI thread only.
#pragma once

#include "ui/account/credential_page.h"
#include "ui/kit/screen_context.h"

class LoginPageState;

class LoginPage : public CredentialPage {
    Q_OBJECT
public:
    explicit LoginPage(ScreenContext& screens, QWidget* parent = nullptr);

    LoginPageState* state() const { return _state; }
    QPushButton* registerButton() const { return _register; }
    QPushButton* forgotButton() const { return _forgot; }

private:
    LoginPageState* _state = nullptr;
    QPushButton* _register = nullptr;
    QPushButton* _forgot = nullptr;
};

class LoginPageState : public CredentialState {
    Q_OBJECT
public:
    explicit LoginPageState(LoginPage& page, ScreenContext& screens);

    // The login request and what it stores; "OK" on success, the refusal's "msg", or empty after a failure.
    QCoro::Task<QString> _login(QString username, QString password);

private:
    void _onSubmit();
};
