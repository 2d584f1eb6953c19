/*
 * Provides the shared credential screen: CredentialPage lays out a white page with a heading and a
 * column that the inputs, code row and submit button are appended to in order, and CredentialState
 * holds the screen logic behind it. The state checks email, code and password with a toast on each
 * failure. It holds back submits until consent is given once and stored in the preferences. It
 * also sends verification codes through the user model while a CodeCountdown drives the send
 * button's label. Its coroutines keep `this` and the models in QPointers and check them after
 * every await, since the screen may be gone by then.
 */
#include "credential_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/base/errors.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay.h"
#include "ui/kit/navigation.h"
#include "core/prefs/preferences.h"
#include "core/connection/server_model.h"

CredentialPage::CredentialPage(const QString& heading, QWidget* parent)
    : PlainPage(QString(), TitleBar::Back::arrow, parent) {
    setBodyColour(Qt::white);
    auto* title = new QLabel(heading);
    title->setObjectName(QStringLiteral("heading"));
    title->setFont(Look::font(100, true));
    Look::setTextColour(title, Look::text);
    _column = new QVBoxLayout(body());
    _column->setContentsMargins(Look::w(130), 12, Look::w(130), 0);
    _column->setSpacing(14);
    _column->addWidget(title);
}

// The button itself carries no text. Its size comes from the overlaid label's size hint, plus 8
// pixels of height, and its accessible name is the plain two-part text without markup.
QPushButton* CredentialPage::linkButton(const QString& grey, const QString& blue, const QString& objectName) {
    QPushButton* button = Look::textButton(QString(), Look::accent, objectName);
    // One button, two colours: the lead in grey is a label laid over it, transparent to the mouse.
    auto* text =
        new QLabel(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                       .arg(Look::textMuted.name(), grey.toHtmlEscaped(), Look::accent.name(), blue.toHtmlEscaped()),
                   button);
    text->setFont(Look::font(48));
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
    button->setAccessibleName(grey + blue);
    button->setMinimumWidth(text->sizeHint().width());
    button->setMinimumHeight(text->sizeHint().height() + 8);
    return button;
}

// Each input is recorded in creation order; addSubmitButton relies on that order for Tab and
// Return.
QLineEdit* CredentialPage::_addInput(QLineEdit* input) {
    _inputs << input;
    return input;
}

QLineEdit* CredentialPage::addEmailInput() {
    _email = _addInput(Look::lineInput(QStringLiteral("输入邮箱"), QStringLiteral("emailInput")));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _column->addWidget(_email);
    return _email;
}

// Unlike the other adders, this one does not place the input in the column; the caller lays it
// out, as addCodeRow does. The validator's "*" also accepts an empty field, so emptiness is left
// to checkCode.
QLineEdit* CredentialPage::addDigitsInput(const QString& placeholder, const QString& objectName) {
    QLineEdit* input = _addInput(Look::lineInput(placeholder, objectName));
    input->setInputMethodHints(Qt::ImhDigitsOnly);
    input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), input));
    return input;
}

// The code field takes the row's spare width (stretch 1), and the button keeps a minimum width so
// the label stays readable while it switches between text and digits.
QLineEdit* CredentialPage::addCodeRow() {
    _code = addDigitsInput(QStringLiteral("输入验证码"), QStringLiteral("codeInput"));
    _sendCode = Look::textButton(QStringLiteral("发送验证码"), Look::accent, QStringLiteral("sendCodeButton"));
    _sendCode->setMinimumWidth(Look::w(330));
    connect(_sendCode, &QPushButton::clicked, this, &CredentialPage::sendCodePressed);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(_code, 1);
    row->addWidget(_sendCode);
    _column->addLayout(row);
    return _code;
}

QLineEdit* CredentialPage::addPasswordInput(const QString& placeholder) {
    _password = _addInput(Look::lineInput(placeholder, QStringLiteral("passwordInput")));
    _password->setEchoMode(QLineEdit::Password);
    // "•" whatever the platform's style would draw.
    _password->setStyleSheet(_password->styleSheet() +
                             QStringLiteral(" QLineEdit { lineedit-password-character: 8226; }"));
    _column->addWidget(_password);
    return _password;
}

// This must be called after every input has been added, because Tab order and Return only cover
// the inputs recorded so far, and the stretch closes the column. For example, with email, code and
// password, Tab goes from email to code to password, and Return in the password field clicks
// submit.
QPushButton* CredentialPage::addSubmitButton(const QString& text) {
    _submit = Look::accentButton(text, QStringLiteral("submitButton"));
    _column->addSpacing(16);
    _column->addWidget(_submit);
    _column->addStretch(1);
    connect(_submit, &QPushButton::clicked, this, &CredentialPage::submitPressed);
    // Tab goes through the inputs top to bottom, skipping the link buttons in between.
    for (qsizetype i = 1; i < _inputs.size(); ++i) {
        setTabOrder(_inputs[i - 1], _inputs[i]);
    }
    if (!_inputs.isEmpty()) {
        connect(_inputs.last(), &QLineEdit::returnPressed, _submit, &QPushButton::click);
    }
    return _submit;
}

// Pages built without a code row have no send button, so a label update is ignored there.
void CredentialPage::setSendCodeLabel(const QString& label) {
    if (_sendCode != nullptr) {
        _sendCode->setText(label);
    }
}

// The focus is only set on the first show, so returning to the page keeps whatever the user last
// focused.
void CredentialPage::showEvent(QShowEvent* event) {
    PlainPage::showEvent(event);
    if (!_focused && _email != nullptr) {
        _focused = true;
        // After the navigator has finished switching pages, which moves the focus itself.
        QTimer::singleShot(0, _email, [email = _email] { email->setFocus(Qt::OtherFocusReason); });
    }
}

bool CredentialState::_emailValidator(const QString& email) {
    // \A and \z: "$" would also match before a final line break. Unicode white space counts as white space.
    static const QRegularExpression pattern(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return !email.isEmpty() && pattern.match(email).hasMatch();
}

// The length is counted in UTF-16 code units, so six such units pass.
bool CredentialState::passwordLongEnough(const QString& password) {
    return password.size() >= 6;
}

// Only screens with a code purpose get a countdown and a send-code connection, so _countdown and
// _codePurpose are only touched where that purpose exists.
CredentialState::CredentialState(CredentialPage& page, ScreenContext& screens, ConsentSheet::Variant variant,
                                 std::optional<UserService::CodePurpose> codePurpose)
    : ScreenState(page, screens), _page(page), _variant(variant), _codePurpose(codePurpose) {
    if (codePurpose) {
        _countdown = new CodeCountdown(screens.timings.codeTickMs, this);
        connect(_countdown, &CodeCountdown::changed, this, [this] { _page.setSendCodeLabel(_countdown->label()); });
        connect(&page, &CredentialPage::sendCodePressed, this, [this] { detach(_onSendCode(), "code request"); });
    }
}

void CredentialState::didChangeDependencies() {
    _userModel = model<UserModel>();
    _serverModel = model<ServerModel>();
    _readConsent();
}

// The result is nullopt on success and otherwise the message the refusal handler received. That
// message stays empty when the call failed without a refusal.
QCoro::Task<std::optional<QString>> CredentialState::refusalOf(QCoro::Task<> call, QString failure) {
    QString refusal;
    auto refused = [this, &refusal](const QString& message) {
        refusal = message;
        toast(message);
    };
    if (co_await run(std::move(call), reportOr(failure, refused), Loading::none)) {
        co_return std::nullopt;
    }
    co_return refusal;
}

// The result is "OK", the refusal message, or an empty string when there is no user model or no
// refusal message came. With showRefusal false, the caller decides what to show.
QCoro::Task<QString> CredentialState::logIn(QString username, QString password, bool showRefusal) {
    QPointer<UserModel> userModel = _userModel;
    if (!userModel) {
        qWarning("login: no user model");
        co_return QString();
    }
    QString refusal;
    auto refused = [this, &refusal, showRefusal](const QString& message) {
        refusal = message;
        if (showRefusal) {
            toast(message);
        }
    };
    const bool loggedIn = co_await run(userModel->logIn(username, password),
                                       reportOr(QStringLiteral("登录失败"), refused), Loading::none);
    co_return loggedIn ? QStringLiteral("OK") : refusal;
}

// The loading guard's scope ends before navigation, so the loader is gone whatever happens next.
// The server list is only fetched if the page and model survived the config request. The page is
// popped only when a server list exists and the user is logged in, and submitSettled follows on
// every path where the state still exists.
QCoro::Task<> CredentialState::signIn(QCoro::Task<QString> attempt) {
    QPointer<CredentialState> self(this);
    QPointer<ServerModel> serverModel = _serverModel;
    QPointer<UserModel> userModel = _userModel;
    {
        LoadingView::Guard loading(context());
        const QString result = co_await std::move(attempt);
        if (result == u"OK" && self && serverModel) {
            co_await run(serverModel->getConfig(), QStringLiteral("配置获取失败"), Loading::none);
            if (self && serverModel) {
                co_await run(serverModel->getServerList(), QStringLiteral("节点信息获取失败"), Loading::none);
            }
        }
    }
    if (!self) {
        co_return;
    }
    if (serverModel && serverModel->serverEntityList() && userModel && userModel->hasLogin()) {
        Navigation::pop(context());
    }
    emit submitSettled();
}

// A stored consent only ever turns the flag on; nothing here turns it back off.
void CredentialState::_readConsent() {
    if (Prefs::loginAgreeState.value(app().preferences())) {
        _agreeState = true;
    }
}

bool CredentialState::checkEmail(const QString& email) const {
    if (!_emailValidator(email)) {
        toast(QStringLiteral("请输入正确邮箱"));
        return false;
    }
    return true;
}

bool CredentialState::checkCode(const QString& code) const {
    if (code.isEmpty()) {
        toast(QStringLiteral("请输入验证码"));
        return false;
    }
    return true;
}

bool CredentialState::checkPassword(const QString& password) const {
    if (!passwordLongEnough(password)) {
        toast(QStringLiteral("请输入6个以上字符的有效密码"));
        return false;
    }
    return true;
}

void CredentialState::withConsent(std::function<void()> submit) {
    if (_agreeState) {
        submit();
    } else {
        _showBottomModal1(std::move(submit));
    }
}

// Each call opens a new sheet with its own connection. If the sheet is closed without consent,
// `then` never runs, and the next submit asks again.
void CredentialState::_showBottomModal1(std::function<void()> then) {
    ConsentSheet* sheet = ConsentSheet::open(context(), _variant);
    connect(sheet, &ConsentSheet::agreed, this, [this, sheet, then] {
        _agreeState = true;
        Prefs::loginAgreeState.set(app().preferences(), true);
        Overlay::enclosing(sheet)->dismiss();
        then();
    });
}

// A press outside rest or the last second, or with a bad email, sends nothing, but sendCodeSettled
// is still emitted.
QCoro::Task<> CredentialState::_onSendCode() {
    QPointer<CredentialState> self(this);
    const QString email = _page.emailInput()->text();
    if (checkEmail(email) && _countdown->acceptsPress()) {
        _countdown->markSending();
        co_await _sendCode(email);
    }
    if (self) {
        emit sendCodeSettled();
    }
}

// A refusal is only logged, and other failures are reported under the given failure text. Either
// way markIdle re-enables sending, while success starts the 60-second countdown.
QCoro::Task<> CredentialState::_sendCode(QString email) {
    QPointer<CredentialState> self(this);
    bool sent = false;
    if (_userModel) {
        // A refusal shows nothing: the button is offered again.
        auto refused = [](const QString& message) {
            qInfo("code request refused: %s", qUtf8Printable(message));
        };
        sent = co_await run(_userModel->sendCode(email, *_codePurpose),
                            reportOr(QStringLiteral("验证码发送失败"), refused));
    }
    if (!self) {
        co_return;
    }
    if (sent) {
        toast(QStringLiteral("验证码发送成功")); // the error style, as the service's other answers
        _countdown->start();
    } else {
        _countdown->markIdle();
    }
}
