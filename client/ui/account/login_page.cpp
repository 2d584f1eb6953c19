/*
 * Builds the login screen and answers its presses. The page lays out the link row, the e-mail and
 * password inputs and the button. Its state checks both inputs on submitPressed and asks for
 * consent if it is still missing. It then runs the login through signIn. The two link buttons
 * route to the registration and reset screens.
 */
#include "login_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"

LoginPage::LoginPage(ScreenContext& screens, QWidget* parent) : CredentialPage(QStringLiteral("欢迎登录"), parent) {
    setObjectName(QStringLiteral("LoginPage"));
    _register = linkButton(QStringLiteral("没有账号？"), QStringLiteral("立即注册"), QStringLiteral("registerLink"));
    _forgot = Look::textButton(QStringLiteral("忘记密码"), Look::accent, QStringLiteral("forgotLink"));
    auto* links = new QHBoxLayout;
    links->addWidget(_register);
    links->addStretch(1);
    links->addWidget(_forgot);
    column()->addLayout(links);
    addEmailInput();
    addPasswordInput(QStringLiteral("输入密码"));
    // Added after the inputs, as CredentialPage asks, so that Enter in the password input presses
    // "登录".
    addSubmitButton(QStringLiteral("登录"));
    // Made last, once every input and link button it connects to exists.
    _state = new LoginPageState(*this, screens);
}

LoginPageState::LoginPageState(LoginPage& page, ScreenContext& screens)
    : CredentialState(page, screens, ConsentSheet::Variant::login, std::nullopt) {
    connect(&page, &CredentialPage::submitPressed, this, &LoginPageState::_onSubmit);
    connect(page.registerButton(), &QPushButton::clicked, this, [this] {
        // The registration screen takes the login screen's place.
        Navigation::pop(context());
        detach(navigation().goRegister(nullptr), "registration screen");
    });
    connect(page.forgotButton(), &QPushButton::clicked, this,
            [this] { detach(navigation().goResetPass(context()), "password reset screen"); });
}

void LoginPageState::_onSubmit() {
    const QString username = _page.emailInput()->text();
    const QString password = _page.passwordInput()->text();
    // The checks short-circuit, so a bad e-mail shows only its own toast. The press still settles,
    // so anything waiting on submitPressed sees it end.
    if (!checkEmail(username) || !checkPassword(password)) {
        emit submitSettled();
        return;
    }
    // The inputs are captured by value because the lambda may run later, after the consent sheet.
    withConsent([this, username, password] { detach(signIn(_login(username, password)), "login"); });
}

QCoro::Task<QString> LoginPageState::_login(QString username, QString password) {
    // true: a refusal is shown as a toast here, unlike the silent login that follows a
    // registration.
    return logIn(std::move(username), std::move(password), true);
}
