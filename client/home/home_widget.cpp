/*
 * Lays out the home panel and drives it from HomeWidgetState. The panel holds a header with plan
 * and account buttons, the mode and node rows, the round power button, status and elapsed texts,
 * the web strip and the upgrade progress. The state owns two timers: one re-reads the connection
 * status and elapsed time, the other refreshes the user record. On each show or model change it
 * re-resolves four models and renders, and on the first pass it runs auto-connect. A power press
 * checks busy state, login, node list and privacy agreement before asking AppModel to toggle, then
 * reports the result code as a toast and a signal.
 */
#include "home_widget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/user_model.h"
#include "api/user_service.h"
#include "app/app_tool.h"
#include "app/bottom_sheet.h"
#include "app/deployment_settings.h"
#include "app/loading_view.h"
#include "app/look.h"
#include "app/model_registry.h"
#include "app/navigator_util.h"
#include "app/preference_keys.h"
#include "app/shared_preferences_util.h"
#include "app/start_page.h"
#include "engine/app_model.h"
#include "engine/server_model.h"
#include "home/home_mode.h"
#include "home/home_node.h"
#include "home/home_web.h"
#include "home/vpn_agreement_sheet.h"
#include "settings/upgrade_model.h"

namespace {

SharedPreferencesUtil& preferences() {
    return SharedPreferencesUtil::getInstance();
}

QToolButton* headerIcon(const QString& assetName, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(Look::picture(assetName)));
    button->setIconSize(QSize(26, 26));
    button->setFixedSize(40, 40);
    return button;
}

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

PowerButton::PowerButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("powerButton"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(120);
}

// Repaints only on a real change of state.
void PowerButton::setActive(bool active) {
    if (_active != active) {
        _active = active;
        update();
    }
}

QString PowerButton::pictureName() const {
    return _active ? QStringLiteral("assets/stopvpn.png") : QStringLiteral("assets/startvpn.png");
}

// The side of the drawn square is the height, capped at maxWidthShare of the width, so the picture
// overflows in neither direction. For instance, with a share of 0.5 a 300x200 widget gets min(200,
// 150) = 150.
int PowerButton::side() const {
    return std::min(height(), int(width() * maxWidthShare));
}

void PowerButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const qreal ratio = devicePixelRatioF();
    // The picture is scaled in device pixels and tagged with the ratio so it stays sharp on
    // high-DPI screens. deviceIndependentSize then gives its logical size for centring, which also
    // covers a picture that KeepAspectRatio made narrower. At ratio 2 and side 150 it is scaled to
    // 300 px and drawn 150 logical px wide.
    const int pixels = int(side() * ratio);
    QPixmap picture =
        Look::picture(pictureName()).scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(ratio);
    const QSize size = picture.deviceIndependentSize().toSize();
    painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), picture);
}

void PowerButton::mouseReleaseEvent(QMouseEvent* event) {
    // Only the round button itself answers, not the empty corners around it.
    const QPointF offset = event->position() - QRectF(rect()).center();
    // The release must be a left click within side()/2 of the widget centre; with side 150, points
    // up to 75 px from the centre count.
    if (event->button() == Qt::LeftButton && std::hypot(offset.x(), offset.y()) <= side() / 2.0) {
        emit clicked();
    }
}

HomeWidget::HomeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomeWidget"));
    // Strong focus lets the widget receive the Escape and Back keys handled in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    _vipButton = headerIcon(QStringLiteral("assets/nav_vip2.png"), QStringLiteral("vipButton"));
    _mineButton = headerIcon(QStringLiteral("assets/nav_mine2.png"), QStringLiteral("mineButton"));
    auto* title = centredLabel(QStringLiteral("Quorine"), Look::font(92, true), Look::text);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 0, 14, 0);
    header->addWidget(_vipButton);
    header->addWidget(title, 1);
    header->addWidget(_mineButton);

    _mode = new HomeMode;
    _node = new HomeNode;
    _power = new PowerButton;
    _status = centredLabel(QStringLiteral("未连接"), Look::font(52), Look::textMuted);
    _status->setObjectName(QStringLiteral("statusText"));
    _elapsed = centredLabel(QStringLiteral("00:00:00"), Look::font(120, true), Look::accent);
    _elapsed->setObjectName(QStringLiteral("elapsedText"));
    _web = new HomeWeb;
    _web->setFixedWidth(210);

    _upgradeText = centredLabel(QString(), Look::font(44), Look::textMuted);
    _upgradeText->setObjectName(QStringLiteral("upgradeText"));
    _upgradeText->hide();
    _upgradeProgress = new QProgressBar;
    _upgradeProgress->setObjectName(QStringLiteral("upgradeProgress"));
    _upgradeProgress->setTextVisible(false);
    _upgradeProgress->setFixedHeight(4);
    _upgradeProgress->hide();

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(24, 0, 24, 0);
    rows->setSpacing(10);
    rows->addWidget(_mode);
    rows->addWidget(_node);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 18);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addSpacing(14);
    layout->addLayout(rows);
    layout->addSpacing(8);
    layout->addWidget(_power, 1);
    layout->addSpacing(4);
    layout->addWidget(_status);
    layout->addSpacing(2);
    layout->addWidget(_elapsed);
    layout->addSpacing(14);
    layout->addWidget(_web, 0, Qt::AlignHCenter);
    layout->addWidget(_upgradeText);
    layout->addWidget(_upgradeProgress);

    // The state is created last because it reaches into the child widgets through _context when it
    // renders.
    _state = new HomeWidgetState(*this);
    connect(_power, &PowerButton::clicked, _state, [this] { _state->onPowerPressed(); });
}

void HomeWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _state->didChangeDependencies();
}

void HomeWidget::keyPressEvent(QKeyEvent* event) {
    // Escape, the Back key and the platform Back sequence are all consumed and routed to onBack
    // instead of reaching the base class.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back || event->matches(QKeySequence::Back)) {
        _state->onBack();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

HomeWidgetState::HomeWidgetState(HomeWidget& widget) : QObject(&widget), _context(&widget) {
    _statusTimer.setInterval(statusTickMs);
    _refreshTimer.setInterval(refreshTickMs);
    connect(&_statusTimer, &QTimer::timeout, this, [this] { updateStatus(); });
    connect(&_refreshTimer, &QTimer::timeout, this, [this] { refreshUserRecord(); });
    _create();
}

QCoro::Task<> HomeWidgetState::_create() {
    QPointer<HomeWidgetState> self(this);
    // The connection test of the settings screen is off again at every start of the panel.
    preferences().setInt(PrefKeys::netTest, 0);
    _refreshTimer.start();
    _statusTimer.start();
    const auto mode = co_await preferences().getInt(PrefKeys::globalMode);
    // 0 (smart mode, as HomeMode names it) is written only when no mode is stored at all, so a
    // stored global mode is kept.
    if (self && !mode) {
        co_await preferences().setInt(PrefKeys::globalMode, 0);
    }
}

// Maps AppModel result codes to toast texts. Any code not listed here, busy among them, gives an
// empty string, which _toggle takes as no toast.
QString HomeWidgetState::resultToast(int code) {
    switch (code) {
    case AppModel::noNodeSelected:
        return QStringLiteral("你还没有选择节点");
    case AppModel::nodeUnavailable:
        return QStringLiteral("节点不可用");
    case AppModel::nodeConnectFailed:
        return QStringLiteral("节点连接失败");
    case AppModel::engineFailed:
        return QStringLiteral("节点代理连接失败");
    case AppModel::nodeTestFailed:
        return QStringLiteral("代理节点网络不畅");
    default:
        return {};
    }
}

// Formats seconds as hours:minutes:seconds, each part padded to two digits; hours don't wrap at
// 24. Example: 3725 gives 01:02:05, and 90000 gives 25:00:00.
QString HomeWidgetState::elapsedText(qint64 seconds) {
    const auto twoDigits = [](qint64 value) {
        return value <= 9 ? u"0" + QString::number(value) : QString::number(value);
    };
    return twoDigits(seconds / 3600) + u':' + twoDigits(seconds % 3600 / 60) + u':' + twoDigits(seconds % 60);
}

void HomeWidgetState::_toast(const QString& message) {
    AppTool::showTopToast(_context, message, true);
}

void HomeWidgetState::didChangeDependencies() {
    ModelRegistry* registry = StartPage::registryOf(_context);
    if (registry == nullptr) {
        return;
    }
    // Model connections and button handlers are attached only on the first lookup, so repeated
    // shows don't duplicate them.
    const bool firstLookup = _appModel.isNull();
    _appModel = &registry->get<AppModel>();
    _userModel = &registry->get<UserModel>();
    _serverModel = &registry->get<ServerModel>();
    _upgradeModel = &registry->get<UpgradeModel>();
    if (firstLookup) {
        for (BaseModel* model : std::initializer_list<BaseModel*>{_appModel, _userModel, _serverModel, _upgradeModel}) {
            connect(model, &BaseModel::changed, this, &HomeWidgetState::didChangeDependencies);
        }
        // The handlers re-check _userModel because it is a QPointer and can become null after the
        // lookup.
        connect(_context->_vipButton, &QToolButton::clicked, this, [this] {
            if (_userModel) {
                _userModel->forPlan(_context);
            }
        });
        connect(_context->_mineButton, &QToolButton::clicked, this, [this] {
            if (_userModel) {
                _userModel->forUserCerter(_context);
            }
        });
    }
    _render();
    // The first pass runs auto-connect, which reads the agreement itself. Later passes only
    // re-read the stored agreement, which can set _agreeState but never clear it.
    if (!_started) {
        _started = true;
        _autoConnect();
    } else {
        [](QPointer<HomeWidgetState> self) -> QCoro::Task<> {
            const bool agreed = (co_await preferences().getBool(PrefKeys::vpnAgreeState)).value_or(false);
            if (self && agreed) {
                self->_agreeState = true;
            }
        }(this);
    }
}

QCoro::Task<> HomeWidgetState::_autoConnect() {
    QPointer<HomeWidgetState> self(this);
    const bool agreed = (co_await preferences().getBool(PrefKeys::vpnAgreeState)).value_or(false);
    if (!self) {
        co_return;
    }
    // The two values are OR-ed so that an agreement given through the sheet while the read was
    // pending is not lost.
    _agreeState = _agreeState || agreed;
    const auto autoConnect = co_await preferences().getInt(PrefKeys::autoConnect);
    // Auto-connect runs only when the stored flag is exactly 1, the model exists, and the engine
    // is neither connected nor collecting.
    if (self && autoConnect.value_or(0) == 1 && _appModel && !_appModel->connected() && !_appModel->isCollecting()) {
        // No login check, no agreement sheet and no toast: the result is only logged.
        const int code = co_await _appModel->togglePowerButton();
        qInfo("auto-connect: result %d", code);
        if (self) {
            emit autoConnected(code);
        }
    }
    if (self) {
        // Emitted at the end whether or not a connection was tried, as long as the state still
        // exists.
        emit autoConnectSettled();
    }
}

void HomeWidgetState::onBack() {
    if (_appModel) {
        _appModel->backDesktop();
    }
}

QCoro::Task<> HomeWidgetState::onPowerPressed() {
    QPointer<HomeWidgetState> self(this);
    // Each early exit while the state lives emits powerFlowSettled, so a waiter always sees the
    // flow end; presses during collecting are ignored.
    if (_appModel.isNull() || _appModel->isCollecting()) {
        emit powerFlowSettled();
        co_return;
    }
    if (!_userModel->hasLogin()) {
        NavigatorUtil::goLogin(_context);
        emit powerFlowSettled();
        co_return;
    }
    // Starts a forced user-record refresh, not awaited, that ignores an already known plan expiry;
    // it runs only when not yet connected.
    if (!_appModel->connected()) {
        refreshUserRecord(true);
    }
    LoadingView::getInstance().show(_context);
    // With no chosen node the list is fetched first. An empty list means an expired login: the
    // user is logged out, sent to login and toasted, and the flow stops. A network error only
    // toasts, and the flow goes on.
    if (!_serverModel->selectServerEntity()) {
        try {
            const bool listed = co_await _serverModel->getServerList();
            if (!self) {
                LoadingView::getInstance().dismiss();
                co_return;
            }
            if (!listed) {
                _userModel->logout();
                NavigatorUtil::goLogin(_context);
                _toast(QStringLiteral("登录失效，请重新登录"));
                LoadingView::getInstance().dismiss();
                emit powerFlowSettled();
                co_return;
            }
        } catch (const std::exception& error) {
            qWarning("power: node list: %s", error.what());
            if (self) {
                _toast(QStringLiteral("[网络错误]节点信息获取失败"));
            }
        }
    }
    // The loading view is dismissed on every path out of the fetch, including the case where the
    // state is gone.
    LoadingView::getInstance().dismiss();
    if (!self) {
        co_return;
    }
    // Without an agreement the sheet opens instead, and only its agreed handler toggles;
    // powerFlowSettled is then emitted as soon as the sheet is open.
    if (_agreeState) {
        co_await _toggle();
    } else {
        _openAgreementSheet();
    }
    if (self) {
        emit powerFlowSettled();
    }
}

QCoro::Task<> HomeWidgetState::_toggle() {
    QPointer<HomeWidgetState> self(this);
    const int code = co_await _appModel->togglePowerButton();
    if (!self) {
        co_return;
    }
    // busy means another toggle is already running; it is only logged, and resultToast gives it no
    // text.
    if (code == AppModel::busy) {
        qInfo("power: another toggle is running");
    }
    const QString message = resultToast(code);
    if (!message.isEmpty()) {
        _toast(message);
    }
    // Rendered at once so the power picture matches the new state before the next status tick.
    _render();
    emit toggled(code);
}

void HomeWidgetState::_openAgreementSheet() {
    auto* content = new VpnAgreementSheet(DeploymentSettings::current().privacyUrl);
    BottomSheet* sheet = BottomSheet::open(_context, content, {agreementSheetHeight, true});
    // On agreement the consent is kept in memory and in the preferences (the write is not
    // awaited), the sheet is closed and the toggle runs. The connection goes away once the content
    // widget is destroyed.
    connect(content, &VpnAgreementSheet::agreed, this, [this, sheet] {
        _agreeState = true;
        preferences().setBool(PrefKeys::vpnAgreeState, true);
        sheet->dismiss();
        _toggle();
    });
}

// Runs on every status tick. While collecting, the dots alternate between "..." and ".. " each
// tick; the verb is disconnecting if the last status was connected, connecting otherwise. When not
// connected, the status resets to 未连接 with a zero time.
QCoro::Task<> HomeWidgetState::updateStatus() {
    QPointer<HomeWidgetState> self(this);
    if (_appModel.isNull()) {
        co_return;
    }
    const bool lastStatus = _appModel->lastStatus();
    const bool collecting = _appModel->isCollecting();
    if (collecting) {
        const QString verb = lastStatus ? QStringLiteral("断连") : QStringLiteral("连接");
        _statusText = verb + (_blink ? QStringLiteral("...") : QStringLiteral(".. "));
        _elapsedText = QStringLiteral("00:00:00");
        _blink = !_blink;
    } else if (!lastStatus) {
        _statusText = QStringLiteral("未连接");
        _elapsedText = QStringLiteral("00:00:00");
    } else {
        const auto startTime = co_await preferences().getInt(PrefKeys::vpnStartTime);
        if (!self) {
            co_return;
        }
        // With no stored start time (missing or 0) the previous texts stay. Otherwise elapsed =
        // now minus start, so a start 1000 s ago shows 00:16:40.
        if (startTime.value_or(0) != 0) {
            _statusText = QStringLiteral("已连接");
            _elapsedText = elapsedText(QDateTime::currentSecsSinceEpoch() - *startTime);
        }
    }
    _render();
}

// Does nothing while logged out. Unless always is true, the fetch is also skipped once the user
// record holds a plan expiry time, so the timer stops calling the server after that.
QCoro::Task<> HomeWidgetState::refreshUserRecord(bool always) {
    QPointer<HomeWidgetState> self(this);
    if (_userModel.isNull() || !_userModel->hasLogin()) {
        co_return;
    }
    const auto& user = _userModel->userEntity();
    if (!always && user && !user->setMealExpiredTime.empty()) {
        co_return;
    }
    try {
        UserEntity fresh = co_await UserService().getUserInfo();
        if (self && _userModel) {
            _userModel->setUserInfo(fresh);
        }
    } catch (const std::exception& error) {
        qWarning("user record refresh: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]用户信息获取失败"));
        }
    }
}

void HomeWidgetState::_render() {
    if (_context.isNull()) {
        return;
    }
    // The power button shows its active picture while connected or collecting, so it flips as soon
    // as a toggle starts.
    const bool active = _appModel && (_appModel->connected() || _appModel->isCollecting());
    _context->_power->setActive(active);
    _context->_status->setText(_statusText);
    _context->_elapsed->setText(_elapsedText);
}
