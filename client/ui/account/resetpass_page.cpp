#include "resetpass_page.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/account/login_model.h"
#include "core/api/user_service.h"
#include "core/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator_util.h"

ResetPassPage::ResetPassPage(QWidget* parent) : CredentialPage(QStringLiteral("忘记密码"), parent) {
    setObjectName(QStringLiteral("ResetPassPage"));
    _login = Look::textButton(QStringLiteral("立即登录"), Look::accent, QStringLiteral("loginLink"));
    column()->addWidget(_login, 0, Qt::AlignLeft);
    addEmailInput();
    addCodeRow();
    addPasswordInput(QStringLiteral("输入新密码"));
    addSubmitButton(QStringLiteral("确认"));
    _state = new ResetPassPageState(*this);
}

ResetPassPageState::ResetPassPageState(ResetPassPage& page) : CredentialState(page, ConsentSheet::Variant::reset, 2) {
    connect(&page, &CredentialPage::submitPressed, this, &ResetPassPageState::_onSubmit);
    // The login screen is below.
    connect(page.loginButton(), &QPushButton::clicked, this, [this] { NavigatorUtil::pop(context()); });
}

void ResetPassPageState::_onSubmit() {
    const QString username = _page.emailInput()->text();
    const QString vcode = _page.codeInput()->text();
    const QString password = _page.passwordInput()->text();
    if (!checkEmail(username) || !checkCode(vcode) || !checkPassword(password)) {
        emit submitSettled();
        return;
    }
    withConsent([=, this] { detach(_submit(username, password, vcode), "password reset"); });
}

QCoro::Task<> ResetPassPageState::_submit(QString username, QString password, QString vcode) {
    QPointer<ResetPassPageState> self(this);
    QString result;
    {
        LoadingView::Guard loading(context());
        result = co_await _recoverPassword(username, password, vcode);
    }
    if (!self) {
        co_return;
    }
    if (result == u"OK") {
        NavigatorUtil::pop(context());
    }
    emit submitSettled();
}

QCoro::Task<QString> ResetPassPageState::_recoverPassword(QString username, QString password, QString vcode) {
    std::shared_ptr<LoginModel> loginModel = _loginModel;
    const Json params{
        {"email", username.toStdString()}, {"password", password.toStdString()}, {"verifyCode", vcode.toStdString()}};
    if (std::optional<QString> refusal =
            co_await refusalOf(UserService().resetPass(params), QStringLiteral("密码重置失败"))) {
        co_return *refusal;
    }
    // The password has changed: whatever the confirming login says, the screen closes, so that nobody believes
    // the old password still works. Its outcome is only logged, and its token is not kept.
    try {
        const Json body = co_await loginModel->login(username, password);
        qInfo("password reset: the confirming login was %s", accepted(body) ? "accepted" : "refused");
    } catch (const std::exception& error) {
        qWarning("password reset: the confirming login failed: %s", error.what());
    }
    co_return QStringLiteral("OK");
}
