// The password reset screen (route "/resetPass"): e-mail, a code sent to it and a new password. Once the service
// takes the new password the screen closes back to the login screen; it never logs the user in. UI thread only.
#pragma once

#include "ui/account/credential_page.h"
#include "ui/kit/screen_context.h"

class ResetPassPageState;

class ResetPassPage : public CredentialPage {
    Q_OBJECT
public:
    explicit ResetPassPage(ScreenContext& screens, QWidget* parent = nullptr);

    ResetPassPageState* state() const { return _state; }
    QPushButton* loginButton() const { return _login; }

private:
    ResetPassPageState* _state = nullptr;
    QPushButton* _login = nullptr;
};

class ResetPassPageState : public CredentialState {
    Q_OBJECT
public:
    explicit ResetPassPageState(ResetPassPage& page, ScreenContext& screens);

    // Sets the new password, then confirms it with a login whose token is not kept. "OK" once the service took
    // the password, the refusal's "msg", or empty after a failure.
    QCoro::Task<QString> _recoverPassword(QString username, QString password, QString vcode);

private:
    void _onSubmit();
    QCoro::Task<> _submit(QString username, QString password, QString vcode);
};
