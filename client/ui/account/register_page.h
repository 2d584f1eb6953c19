// The registration screen (route "/register"): e-mail, a code sent to it, a password and an optional old
// account; after the account is made it logs in as the login screen does and closes once a node list is there.
// UI thread only.
#pragma once

#include "ui/account/credential_page.h"
#include "ui/kit/screen_context.h"

class RegisterPageState;

class RegisterPage : public CredentialPage {
    Q_OBJECT
public:
    explicit RegisterPage(ScreenContext& screens, QWidget* parent = nullptr);

    RegisterPageState* state() const { return _state; }
    QLineEdit* vyrAccountInput() const { return _vyrAccount; }
    QPushButton* loginButton() const { return _login; }

private:
    RegisterPageState* _state = nullptr;
    QLineEdit* _vyrAccount = nullptr;
    QPushButton* _login = nullptr;
};

class RegisterPageState : public CredentialState {
    Q_OBJECT
public:
    explicit RegisterPageState(RegisterPage& page, ScreenContext& screens);

    struct Form {
        QString username;
        QString password;
        QString vcode;
        QString vyrAccount;
    };
    // Registers, then logs in; "OK" on full success.
    QCoro::Task<QString> _register(Form form);

private:
    void _onSubmit();

    RegisterPage& _view;
};
