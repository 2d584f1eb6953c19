/*
 * Builds the settings screen and its logic in two halves. SettingPage lays out two white groups of
 * SettingRow: three arrow rows, and four switch rows indexed by SettingSwitch. It turns presses
 * into signals. SettingPageState, created last by the page, reads the switches from the preference
 * store and from the logon registration. It writes each flip back and runs the account-link dialog
 * and its service call. All switch state lives in the _switches array, which the state keeps and
 * pushes to the page through showSwitch.
 */
#include "setting_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/api/user_service.h"
#include "core/base/detach.h"
#include "core/platform/autostart.h"
#include "core/prefs/preferences.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/toggle_switch.h"

namespace {

constexpr int rowHeight = 52;

// Maps a stored switch to its preference. autoConnect and startAtLogon both fall through to
// Prefs::autoConnect; _store sends startAtLogon to _register instead, and _readSwitches only
// passes storedSwitches.
const Pref<qint64>& prefOf(SettingSwitch which) {
    switch (which) {
    case SettingSwitch::netTest:
        return Prefs::netTest;
    case SettingSwitch::toBackGround:
        return Prefs::toBackGround;
    case SettingSwitch::autoConnect:
    case SettingSwitch::startAtLogon: // the registration, not a preference: never asked for here
        break;
    }
    return Prefs::autoConnect;
}

// The switches kept in the preference store, in enum order; startAtLogon is read from the system
// separately.
constexpr std::array storedSwitches{SettingSwitch::netTest, SettingSwitch::toBackGround, SettingSwitch::autoConnect};
constexpr std::array allSwitches{SettingSwitch::netTest, SettingSwitch::toBackGround, SettingSwitch::autoConnect,
                                 SettingSwitch::startAtLogon};

QWidget* whiteGroup(const QList<SettingRow*>& rows) {
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("settingGroup"));
    // A plain QWidget paints a style-sheet background only with this attribute. The id selector
    // keeps the white and the rounding off the child rows.
    group->setAttribute(Qt::WA_StyledBackground);
    group->setStyleSheet(QStringLiteral("#settingGroup { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    for (SettingRow* row : rows) {
        layout->addWidget(row);
    }
    return group;
}

} // namespace

SettingRow::SettingRow(const QString& text, ToggleSwitch* toggle, QWidget* parent)
    : QAbstractButton(parent), _toggle(toggle) {
    setObjectName(QStringLiteral("settingRow"));
    setText(text);
    setFont(Look::font(54));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A switch row lays its toggle out after a stretch, which pushes it to the right edge and
    // makes the row its parent. An arrow row has no layout at all.
    if (_toggle != nullptr) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->addStretch(1);
        layout->addWidget(_toggle);
    }
}

QSize SettingRow::sizeHint() const {
    return {300, rowHeight};
}

void SettingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        // The grey fill is the only feedback while the row is held down.
        painter.fillRect(rect(), Look::pageGrey);
    }
    painter.setFont(font());
    painter.setPen(Look::text);
    // The text stops 60 pixels short of the right edge, which leaves room for the toggle or the
    // arrow.
    painter.drawText(rect().adjusted(16, 0, -60, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (_toggle == nullptr) {
        // The forward arrow: a small chevron pointing right.
        const QPointF tip(width() - 18, height() / 2.0);
        painter.setPen(QPen(Look::textMuted, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({tip + QPointF(-6, -6), tip, tip + QPointF(-6, 6)}));
    }
}

AccountLinkDialog::AccountLinkDialog(const QString& oldAccount) {
    setObjectName(QStringLiteral("AccountLinkDialog"));
    QLabel* title = Look::centredLabel(QStringLiteral("同步关联账号"), Look::font(62, true), Look::text);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _close = new QToolButton;
    _close->setObjectName(QStringLiteral("dialogClose"));
    _close->setAutoRaise(true);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setIcon(QIcon(Look::picture(QStringLiteral("assets/round_close.png"))));
    _close->setIconSize(QSize(22, 22));
    _close->setStyleSheet(QStringLiteral("QToolButton { background: #C9CDD4; border-radius: 13px; border: none; }"));
    _close->setFixedSize(26, 26);
    connect(_close, &QToolButton::clicked, this, [this] {
        // Outside an overlay, enclosing returns null and the press does nothing.
        if (Overlay* dialog = Overlay::enclosing(this)) {
            dialog->dismiss();
        }
    });
    auto* top = new QHBoxLayout;
    top->addWidget(title, 1);
    top->addWidget(_close);

    _account = Look::lineInput(QStringLiteral("请输入关联老账号"), QStringLiteral("oldAccountInput"));
    // The pattern admits only digits and also allows an empty field.
    _account->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _account));
    _account->setText(oldAccount);
    // Connected after setText, so the prefilled text does not emit accountEdited.
    connect(_account, &QLineEdit::textChanged, this, &AccountLinkDialog::accountEdited);
    _sync = Look::accentButton(QStringLiteral("确认同步"), QStringLiteral("syncButton"));
    connect(_sync, &QPushButton::clicked, this, &AccountLinkDialog::syncPressed);
    // Enter in the field acts as a press of the sync button, so both paths emit syncPressed.
    connect(_account, &QLineEdit::returnPressed, _sync, &QPushButton::click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addWidget(_account);
    layout->addWidget(_sync);
    _account->setFocus();
}

SettingPage::SettingPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("设置"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("SettingPage"));
    _syncRow = new SettingRow(QStringLiteral("同步账户"), nullptr);
    _devicesRow = new SettingRow(QStringLiteral("登录设备"), nullptr);
    _perAppRow = new SettingRow(QStringLiteral("分应用加速"), nullptr);
    // Indexed by the enum's value, so this order must match SettingSwitch.
    const QString switchLabels[] = {QStringLiteral("连接测试"), QStringLiteral("连接后进入后台"),
                                    QStringLiteral("自动连接"), QStringLiteral("开机自动启动")};
    for (SettingSwitch which : allSwitches) {
        auto* toggle = new ToggleSwitch;
        toggle->setObjectName(QStringLiteral("settingSwitch"));
        auto* row = new SettingRow(switchLabels[std::size_t(which)], toggle);
        _switchRows[std::size_t(which)] = row;
        // The toggle's new state goes out with switchChanged. A press on the row beside the toggle
        // goes out separately with switchRowPressed.
        connect(toggle, &ToggleSwitch::clicked, this, [this, which](bool on) { emit switchChanged(which, on); });
        connect(row, &SettingRow::clicked, this, [this, which] { emit switchRowPressed(which); });
    }
    connect(_syncRow, &SettingRow::clicked, this, &SettingPage::syncRowPressed);
    connect(_devicesRow, &SettingRow::clicked, this, &SettingPage::devicesRowPressed);

    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    column->addWidget(whiteGroup({_syncRow, _devicesRow, _perAppRow}));
    // The rows appear in enum order: index 3 is the logon switch.
    column->addWidget(whiteGroup({_switchRows[0], _switchRows[1], _switchRows[2], _switchRows[3]}));
    column->addStretch(1);
    // Created last, because the state's constructor already calls showSwitch, which needs every
    // switch row to exist.
    _state = new SettingPageState(*this, screens);
}

ToggleSwitch* SettingPage::toggle(SettingSwitch which) const {
    return switchRow(which)->toggle();
}

void SettingPage::showSwitch(SettingSwitch which, bool on) {
    toggle(which)->setChecked(on);
}

SettingPageState::SettingPageState(SettingPage& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page) {
    connect(&page, &SettingPage::syncRowPressed, this, &SettingPageState::showInputDialog);
    connect(&page, &SettingPage::devicesRowPressed, this,
            [this] { detach(navigation().goMyDevice(context()), "devices screen"); });
    connect(&page, &SettingPage::switchChanged, this,
            [this](SettingSwitch which, bool on) { onSwitchChanged(which, on); });
    connect(&page, &SettingPage::switchRowPressed, this, [this](SettingSwitch which) { onSwitchRowPressed(which); });
    // The per-app row has no action: no connection reads the per-app marks yet.
    _readSwitches();
}

void SettingPageState::didChangeDependencies() {
    // The model may be absent; onSync checks it before reading the email.
    _userModel = model<UserModel>();
}

bool SettingPageState::shownOn(SettingSwitch which, const SharedPreferencesUtil& preferences) {
    // netTest is tested with isOn and the other stored switches with isSet, the two rules the
    // header describes.
    return which == SettingSwitch::netTest ? prefOf(which).isOn(preferences) : prefOf(which).isSet(preferences);
}

void SettingPageState::_readSwitches() {
    // What the system holds, not a stored copy: a registration removed elsewhere reads as off.
    _switches[std::size_t(SettingSwitch::startAtLogon)] = Autostart::isRegistered();
    _view.showSwitch(SettingSwitch::startAtLogon, isOn(SettingSwitch::startAtLogon));
    for (SettingSwitch which : storedSwitches) {
        _switches[std::size_t(which)] = shownOn(which, app().preferences());
        _view.showSwitch(which, isOn(which));
    }
    _switchesRead = true;
    emit switchesLoaded();
}

void SettingPageState::onSwitchChanged(SettingSwitch which, bool on) {
    // The value is recorded before the store call, so a failed registration in _register can
    // overwrite it with what the system really holds.
    _switches[std::size_t(which)] = on;
    _view.showSwitch(which, on);
    _store(which, on);
}

void SettingPageState::onSwitchRowPressed(SettingSwitch which) {
    // The connection test's row has no action; the other two store what they show.
    if (which != SettingSwitch::netTest) {
        // A row press writes the value the switch already shows, without flipping it.
        _store(which, isOn(which));
    }
}

void SettingPageState::_store(SettingSwitch which, bool on) {
    if (which == SettingSwitch::startAtLogon) {
        _register(on);
    } else {
        // Writes 1 or 0, which both read rules of shownOn map back to the same position.
        prefOf(which).set(app().preferences(), on ? 1 : 0);
    }
    // Emitted after a failed registration as well.
    emit switchStored(which);
}

void SettingPageState::_register(bool on) {
    std::string error;
    if (Autostart::setRegistered(on, QCoreApplication::applicationFilePath().toStdWString(), error)) {
        return;
    }
    qWarning("settings: start at logon not %s: %s", on ? "registered" : "removed", error.c_str());
    // On failure the switch follows the registration itself. A failed attempt to turn it on reads
    // false and shows off again.
    _switches[std::size_t(SettingSwitch::startAtLogon)] = Autostart::isRegistered();
    _view.showSwitch(SettingSwitch::startAtLogon, isOn(SettingSwitch::startAtLogon));
    toast(QStringLiteral("开机自动启动设置失败"));
}

void SettingPageState::showInputDialog() {
    // The dialog opens with the text kept in _oldAccount, and every edit updates that copy, so a
    // reopened dialog shows what was typed before.
    auto* content = new AccountLinkDialog(_oldAccount);
    connect(content, &AccountLinkDialog::accountEdited, this, [this](const QString& text) { _oldAccount = text; });
    connect(content, &AccountLinkDialog::syncPressed, this, [this] { detach(onSync(), "account link"); });
    OverlayDialog::open(context(), content, AccountLinkDialog::dialogWidth, true);
}

QCoro::Task<> SettingPageState::onSync() {
    // The state can be destroyed while the call is awaited, and the guard tells whether members
    // may still be touched afterwards.
    QPointer<SettingPageState> self(this);
    LoadingView::Guard loading(context());
    // An empty account makes no service call, but still ends with syncSettled.
    if (_oldAccount.isEmpty()) {
        toast(QStringLiteral("请输入要关联的老账号"));
        emit syncSettled();
        co_return;
    }
    std::optional<QString> email;
    // Without a model or a logged-in entity the email stays empty and goes as nullopt.
    if (_userModel && _userModel->userEntity()) {
        email = QString::fromStdString(_userModel->userEntity()->email);
    }
    // A refusal shows the service's words (run() does).
    const bool linked = co_await run(app().userService().syncDigitalId(_oldAccount, std::move(email)),
                                     QStringLiteral("同步失败"), Loading::none);
    // When the state is gone, nothing is shown and syncSettled is not emitted.
    if (!self) {
        co_return;
    }
    if (linked) {
        toast(QStringLiteral("同步成功"), false);
    }
    emit syncSettled();
}
