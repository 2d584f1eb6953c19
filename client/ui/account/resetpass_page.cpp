/*
 * Builds the reset screen and runs its submit. E-mail, code and new password are checked, and
 * consent is asked if it is still missing. The reset is then sent under the loading overlay. On
 * "OK" the screen pops back to the screen below; any other result leaves it open, with the refusal
 * or failure already shown by refusalOf. Unlike the other two screens it does not go through
 * signIn. The code row asks for password-reset codes.
 */
#include "resetpass_page.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/account/user_model.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"

ResetPassPage::ResetPassPage(ScreenContext& screens, QWidget* parent)
    : CredentialPage(QStringLiteral("忘记密码"), parent) {
    setObjectName(QStringLiteral("ResetPassPage"));
    _login = Look::textButton(QStringLiteral("立即登录"), Look::accent, QStringLiteral("loginLink"));
    column()->addWidget(_login, 0, Qt::AlignLeft);
    addEmailInput();
    addCodeRow();
    addPasswordInput(QStringLiteral("输入新密码"));
    addSubmitButton(QStringLiteral("确认"));
    _state = new ResetPassPageState(*this, screens);
}

ResetPassPageState::ResetPassPageState(ResetPassPage& page, ScreenContext& screens)
    : CredentialState(page, screens, ConsentSheet::Variant::reset, UserService::CodePurpose::passwordReset) {
    connect(&page, &CredentialPage::submitPressed, this, &ResetPassPageState::_onSubmit);
    // The login screen is below.
    connect(page.loginButton(), &QPushButton::clicked, this, [this] { Navigation::pop(context()); });
}

void ResetPassPageState::_onSubmit() {
    const QString username = _page.emailInput()->text();
    const QString vcode = _page.codeInput()->text();
    const QString password = _page.passwordInput()->text();
    if (!checkEmail(username) || !checkCode(vcode) || !checkPassword(password)) {
        emit submitSettled();
        return;
    }
    // Captured by value because the lambda may run later, after the consent sheet.
    withConsent([=, this] { detach(_submit(username, password, vcode), "password reset"); });
}

QCoro::Task<> ResetPassPageState::_submit(QString username, QString password, QString vcode) {
    QPointer<ResetPassPageState> self(this);
    QString result;
    {
        // The braces end the guard before the pop and the signal, so the overlay is gone by then.
        LoadingView::Guard loading(context());
        result = co_await _recoverPassword(username, password, vcode);
    }
    if (!self) {
        co_return;
    }
    // Only an exact "OK" closes the screen. A refusal's msg or an empty result leaves the form as
    // typed.
    if (result == u"OK") {
        Navigation::pop(context());
    }
    // Fires whatever the result, as long as the state still exists.
    emit submitSettled();
}

QCoro::Task<QString> ResetPassPageState::_recoverPassword(QString username, QString password, QString vcode) {
    // Without a user model nothing is sent, and the screen stays open as after a failure.
    if (!_userModel) {
        co_return QString();
    }
    // The password has changed once the reset is taken: the screen closes whatever the confirming login says, so
    // that nobody believes the old password still works.
    QCoro::Task<> reset = _userModel->resetPassword(username, password, vcode);
    if (std::optional<QString> refusal = co_await refusalOf(std::move(reset), QStringLiteral("密码重置失败"))) {
        co_return *refusal;
    }
    co_return QStringLiteral("OK");
}
