// What the three credential screens (login, registration, password reset) share. The view: a white page with a
// heading, inputs in a column, optionally the code row with its send-code button, and the form's button; focus
// starts in the e-mail input, Tab moves between inputs, Enter in the last one presses the button. The state: the
// e-mail and password checks with their toasts, the consent asked once per store, and the code request with its
// countdown. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/user_service.h"
#include "ui/account/code_countdown.h"
#include "ui/account/consent_sheet.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class QBoxLayout;
class ServerModel;
class UserModel;
class QLineEdit;
class QPushButton;

class CredentialPage : public PlainPage {
    Q_OBJECT
public:
    QLineEdit* emailInput() const { return _email; }
    QLineEdit* passwordInput() const { return _password; }
    QLineEdit* codeInput() const { return _code; }
    QPushButton* sendCodeButton() const { return _sendCode; }
    QPushButton* submitButton() const { return _submit; }

    void setSendCodeLabel(const QString& label);

signals:
    void sendCodePressed();
    void submitPressed();

protected:
    explicit CredentialPage(const QString& heading, QWidget* parent = nullptr);

    // The column the inputs go into, below the heading.
    QBoxLayout* column() const { return _column; }
    QLineEdit* addEmailInput();
    // The code input filling the row, the send-code button at its end.
    QLineEdit* addCodeRow();
    QLineEdit* addPasswordInput(const QString& placeholder);
    // Digits only (codes, old account numbers).
    QLineEdit* addDigitsInput(const QString& placeholder, const QString& objectName);
    // The form's button; call last: Enter in the last input presses it.
    QPushButton* addSubmitButton(const QString& text);
    // A text button of a grey lead and a blue action ("没有账号？" + "立即注册"), for the link row.
    static QPushButton* linkButton(const QString& grey, const QString& blue, const QString& objectName);

    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* _addInput(QLineEdit* input);

    QBoxLayout* _column = nullptr;
    QList<QLineEdit*> _inputs;
    QLineEdit* _email = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _code = nullptr;
    QPushButton* _sendCode = nullptr;
    QPushButton* _submit = nullptr;
    bool _focused = false;
};

class CredentialState : public ScreenState {
    Q_OBJECT
public:
    // Whether `email` is an address: anything but white space and "@", an "@", the same, a full stop, the same,
    // and nothing else (a trailing line break or a non-ASCII space included).
    static bool _emailValidator(const QString& email);
    // The password rule of every credential screen: 6 UTF-16 code units or more, spaces counting.
    static bool passwordLongEnough(const QString& password);

    bool agreeState() const { return _agreeState; }
    // The send-code button's state; null on the login screen.
    const CodeCountdown* countdown() const { return _countdown; }

signals:
    // A press of the form's button has run its course (checks, sheet or request).
    void submitSettled();
    // A press of the send-code button has run its course.
    void sendCodeSettled();

protected:
    // `codePurpose`: what the codes this screen requests are for; none on the login screen.
    CredentialState(CredentialPage& page, ScreenContext& screens, ConsentSheet::Variant variant,
                    std::optional<UserService::CodePurpose> codePurpose);

    void didChangeDependencies() override;

    // The e-mail check with its toast.
    bool checkEmail(const QString& email) const;
    bool checkCode(const QString& code) const;
    bool checkPassword(const QString& password) const;
    // Runs `submit` at once when consent was given, otherwise opens the consent sheet whose "同意并继续" stores
    // the consent and then runs it.
    void withConsent(std::function<void()> submit);
    void _showBottomModal1(std::function<void()> then);

    // Sends a credential form (registration, reset): none once the service took it; otherwise what the screen
    // completes with: the refusal's "msg" (shown as a toast), or empty after a failure (shown as "[网络错误]" +
    // `failure`).
    QCoro::Task<std::optional<QString>> refusalOf(QCoro::Task<> call, QString failure);
    // Logs in and stores the token and the user record: "OK"; the refusal's "msg" (shown as a toast when
    // `showRefusal`); or empty after a failure, shown as "[网络错误]登录失败". A token once stored stays.
    QCoro::Task<QString> logIn(QString username, QString password, bool showRefusal);
    // Under the loading overlay: `attempt`, then after "OK" the configuration and the node list; then the screen
    // closes if the user is logged in with a node list, whatever the attempt gave.
    QCoro::Task<> signIn(QCoro::Task<QString> attempt);

    CredentialPage& _page;
    QPointer<UserModel> _userModel;
    QPointer<ServerModel> _serverModel;

private:
    void _readConsent();
    QCoro::Task<> _onSendCode();
    QCoro::Task<> _sendCode(QString email);

    ConsentSheet::Variant _variant;
    std::optional<UserService::CodePurpose> _codePurpose;
    bool _agreeState = false;
    CodeCountdown* _countdown = nullptr;
};
