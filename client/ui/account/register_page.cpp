/*
 * Builds the registration screen and runs its submit. E-mail, code and password are checked; the
 * old account is optional and unchecked. Consent is asked if it is still missing. Then the account
 * is registered and, once the service takes it, logged in through logIn, all inside signIn. The
 * code row asks for registration codes.
 */
#include "register_page.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/account/user_model.h"
#include "core/base/detach.h"
#include "ui/kit/navigation.h"

RegisterPage::RegisterPage(ScreenContext& screens, QWidget* parent) : CredentialPage(QStringLiteral("注册"), parent) {
    setObjectName(QStringLiteral("RegisterPage"));
    _login = linkButton(QStringLiteral("已有账号？"), QStringLiteral("立即登录"), QStringLiteral("loginLink"));
    // Left-aligned, so the link keeps its own width instead of spanning the column.
    column()->addWidget(_login, 0, Qt::AlignLeft);
    addEmailInput();
    addCodeRow();
    addPasswordInput(QStringLiteral("输入密码"));
    _vyrAccount = addDigitsInput(QStringLiteral("关联老账号(选填)"), QStringLiteral("vyrAccountInput"));
    column()->addWidget(_vyrAccount);
    // Last, so that Enter in the old-account input presses "注册".
    addSubmitButton(QStringLiteral("注册"));
    _state = new RegisterPageState(*this, screens);
}

RegisterPageState::RegisterPageState(RegisterPage& page, ScreenContext& screens)
    : CredentialState(page, screens, ConsentSheet::Variant::registration, UserService::CodePurpose::registration),
      _view(page) {
    connect(&page, &CredentialPage::submitPressed, this, &RegisterPageState::_onSubmit);
    connect(page.loginButton(), &QPushButton::clicked, this, [this] {
        // Popping first makes the login screen replace this one instead of stacking above it.
        Navigation::pop(context());
        detach(navigation().goLogin(nullptr), "login screen");
    });
}

void RegisterPageState::_onSubmit() {
    const Form form{_view.emailInput()->text(), _view.passwordInput()->text(), _view.codeInput()->text(),
                    _view.vyrAccountInput()->text()};
    // Checked in screen order and stopped at the first failure, so each press shows at most one
    // toast.
    if (!checkEmail(form.username) || !checkCode(form.vcode) || !checkPassword(form.password)) {
        emit submitSettled();
        return;
    }
    withConsent([this, form] { detach(signIn(_register(form)), "registration"); });
}

QCoro::Task<QString> RegisterPageState::_register(Form form) {
    QPointer<RegisterPageState> self(this);
    // Without a user model nothing is sent. The empty result is the same as after a failure.
    if (!_userModel) {
        co_return QString();
    }
    QCoro::Task<> registration = _userModel->registerAccount(form.username, form.password, form.vcode, form.vyrAccount);
    // A refusal's msg, or empty after a failure, ends the attempt here without any login.
    if (std::optional<QString> refusal = co_await refusalOf(std::move(registration), QStringLiteral("注册失败"))) {
        co_return *refusal;
    }
    if (!self) {
        co_return QString(); // the account exists; the user logs in on the login screen
    }
    // The account exists: log in to it as the login screen would, but a refusal shows nothing.
    co_return co_await logIn(form.username, form.password, false);
}
