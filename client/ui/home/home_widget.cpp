/*
 * PowerButton draws a start or stop picture, decoded once at the size it is shown, and emits
 * clicked only for a left release inside its circle. HomeWidget lays out the panel, and its show
 * methods only set text, colour and visibility. HomeWidgetState holds the models, the timers and
 * the texts: didChangeDependencies fetches the models, wires link recovery and the upgrade
 * signals, renders, and on its first call with an AppModel starts auto-connect. The one-second
 * tick recomputes the status, the elapsed time and the speed, and _render then pushes them to the
 * view. A power press runs through AppModel::pressPower, and its outcome picks the login screen,
 * the agreement sheet or a toast.
 */
#include "home_widget.h"

#include <algorithm>

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/api/user_service.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "core/prefs/preferences.h"
#include "core/upgrade/installer.h"
#include "core/upgrade/upgrade_model.h"
#include "ui/home/connection_result.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_web.h"
#include "ui/home/vpn_agreement_sheet.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/to_background.h"
#include "ui/kit/upgrade_dialog.h"

namespace {

// The bar runs from 0 to this many steps, so a download fraction maps at a tenth of a percent:
// 0.4567 becomes 456.
constexpr int progressSteps = 1000;

// A flat 40 by 40 header button with a 26-pixel icon. It has no parent until the header layout is
// installed on the panel.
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

} // namespace

PowerButton::PowerButton(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("powerButton"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(120);
    // The future for the full-size picture of the starting state is taken here. scaledPicture uses
    // it only if the state is still the same at the first paint.
    _decodedAheadName = pictureName();
    _decodedAhead = Look::pictureDecodedAhead(_decodedAheadName);
}

// Repaints only on a real change, so calls that repeat the same state cost nothing.
void PowerButton::setActive(bool active) {
    if (_active != active) {
        _active = active;
        update();
    }
}

QString PowerButton::pictureName() const {
    return _active ? QStringLiteral("assets/stopvpn.png") : QStringLiteral("assets/startvpn.png");
}

// The smaller of the height and 86 % of the width. At 400 by 200 the side is min(200, 344) = 200;
// at 200 by 400 it is min(400, 172) = 172.
int PowerButton::side() const {
    return std::min(height(), int(width() * maxWidthShare));
}

void PowerButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const qreal ratio = devicePixelRatioF();
    // The side in device pixels: a 200-point side at ratio 1.5 decodes a 300-pixel picture.
    const int pixels = int(side() * ratio);
    // Decoded at the size it shows, once per state and size: the pictures are far larger than the button.
    const QString key = pictureName() + u'@' + QString::number(pixels) + u'x' + QString::number(ratio);
    // The key holds state, size and ratio. A state change, a resize or a move to a screen of
    // another ratio each decode again; anything else reuses _picture.
    if (key != _pictureKey) {
        _picture = scaledPicture(pixels);
        // With the ratio set, the pixmap's device-independent size comes back in logical units,
        // which the centring below relies on.
        _picture.setDevicePixelRatio(ratio);
        _pictureKey = key;
    }
    const QSize size = _picture.deviceIndependentSize().toSize();
    // Centred on both axes. With KeepAspectRatio, a non-square picture is smaller than side() on
    // one axis.
    painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), _picture);
}

// std::future::get leaves the future invalid, so the decoded-ahead image serves at most one call,
// and that call blocks until decoding ends if it is still running. It is used only if the state
// has not changed since construction; every later call decodes through Look::pictureAt.
QPixmap PowerButton::scaledPicture(int pixels) {
    if (_decodedAhead.valid()) {
        const QImage full = _decodedAhead.get();
        if (_decodedAheadName == pictureName() && !full.isNull()) {
            return QPixmap::fromImage(full.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    return Look::pictureAt(pictureName(), QSize(pixels, pixels));
}

void PowerButton::mouseReleaseEvent(QMouseEvent* event) {
    // Only the round button itself answers, not the empty corners around it.
    const QPointF offset = event->position() - QRectF(rect()).center();
    if (event->button() == Qt::LeftButton && std::hypot(offset.x(), offset.y()) <= side() / 2.0) {
        emit clicked();
    }
}

HomeWidget::HomeWidget(ScreenContext& screens, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomeWidget"));
    setFocusPolicy(Qt::StrongFocus);

    _vipButton = headerIcon(QStringLiteral("assets/nav_vip2.png"), QStringLiteral("vipButton"));
    _mineButton = headerIcon(QStringLiteral("assets/nav_mine2.png"), QStringLiteral("mineButton"));
    auto* title = Look::centredLabel(QStringLiteral("Quorine"), Look::font(92, true), Look::text);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 0, 14, 0);
    header->addWidget(_vipButton);
    // The title's stretch of 1 pushes the two icons out to the panel's edges.
    header->addWidget(title, 1);
    header->addWidget(_mineButton);

    _mode = new HomeMode(screens);
    _node = new HomeNode(screens);
    _power = new PowerButton;
    _status = Look::centredLabel(QStringLiteral("未连接"), Look::font(52), Look::textMuted);
    _status->setObjectName(QStringLiteral("statusText"));
    _elapsed = Look::centredLabel(QStringLiteral("00:00:00"), Look::font(120, true), Look::accent);
    _elapsed->setObjectName(QStringLiteral("elapsedText"));
    _speed = Look::centredLabel(QString(), Look::font(44), Look::textMuted);
    _speed->setObjectName(QStringLiteral("speedText"));
    // Stays hidden until showSpeed receives a non-empty line.
    _speed->hide();
    _web = new HomeWeb(screens);
    _web->setFixedWidth(210);

    // The upgrade controls stay hidden until showUpgrade reports a download in progress or
    // finished.
    _upgradeText = Look::centredLabel(QString(), Look::font(44), Look::text);
    _upgradeText->setObjectName(QStringLiteral("upgradeText"));
    _upgradeText->hide();
    _installButton =
        Look::textButton(QStringLiteral("下载完成，立即安装"), Look::accent, QStringLiteral("installButton"));
    _installButton->setFont(Look::font(44));
    _installButton->hide();
    _cancelDownload = Look::textButton(QStringLiteral("取消下载"), Look::textMuted, QStringLiteral("cancelDownload"));
    _cancelDownload->setFont(Look::font(40));
    _cancelDownload->hide();
    _upgradeProgress = new QProgressBar;
    _upgradeProgress->setObjectName(QStringLiteral("upgradeProgress"));
    _upgradeProgress->setTextVisible(false);
    _upgradeProgress->setRange(0, progressSteps);
    _upgradeProgress->setFixedHeight(4);
    _upgradeProgress->setStyleSheet(QStringLiteral("QProgressBar { background: #E3E5EA; border: none; }"
                                                   "QProgressBar::chunk { background: #34C759; }"));
    _upgradeProgress->hide();
    _upgradeFolder = new ElidedLabel;
    _upgradeFolder->setObjectName(QStringLiteral("upgradeFolder"));
    _upgradeFolder->setFont(Look::font(36));
    _upgradeFolder->setAlignment(Qt::AlignCenter);
    Look::setTextColour(_upgradeFolder, Look::textMuted);
    _upgradeFolder->hide();
    auto* upgradeRow = new QHBoxLayout;
    upgradeRow->setContentsMargins(0, 0, 0, 0);
    upgradeRow->setSpacing(6);
    upgradeRow->addStretch(1);
    upgradeRow->addWidget(_upgradeText);
    upgradeRow->addWidget(_installButton);
    upgradeRow->addWidget(_cancelDownload);
    upgradeRow->addStretch(1);
    auto* upgradeRows = new QVBoxLayout;
    upgradeRows->setContentsMargins(32, 6, 32, 0);
    upgradeRows->setSpacing(4);
    upgradeRows->addLayout(upgradeRow);
    upgradeRows->addWidget(_upgradeProgress);
    upgradeRows->addWidget(_upgradeFolder);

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
    // Only the power button has a stretch, so it takes all the spare height, never less than its
    // minimum of 120.
    layout->addWidget(_power, 1);
    layout->addSpacing(4);
    layout->addWidget(_status);
    layout->addSpacing(2);
    layout->addWidget(_elapsed);
    layout->addWidget(_speed);
    layout->addSpacing(14);
    layout->addWidget(_web, 0, Qt::AlignHCenter);
    layout->addLayout(upgradeRows);

    // Created last because the state's constructor connects to the buttons through this widget's
    // accessors, which return null before the fields above are set.
    _state = new HomeWidgetState(*this, screens);
}

void HomeWidget::showPower(bool active, const QString& status, const QString& elapsed, bool alarming) {
    _power->setActive(active);
    _status->setText(status);
    // Alarming statuses are drawn in red, all others in the muted colour.
    Look::setTextColour(_status, alarming ? Look::couponRed : Look::textMuted);
    _elapsed->setText(elapsed);
}

void HomeWidget::showSpeed(const QString& speed) {
    _speed->setText(speed);
    _speed->setVisible(!speed.isEmpty());
}

// The fraction is clamped before scaling, so 1.3 fills the bar (1000) and -0.2 empties it. The
// folder text is always set, but it shows only during or after a download and only when a folder
// is known. In any other download state every upgrade row hides.
void HomeWidget::showUpgrade(int downloadState, double fraction, const QString& progressText, const QString& folder) {
    const bool downloading = downloadState == UpgradeModel::downloading;
    const bool downloaded = downloadState == UpgradeModel::downloaded;
    _upgradeText->setText(downloading ? progressText : QString());
    _upgradeText->setVisible(downloading);
    _cancelDownload->setVisible(downloading);
    _installButton->setVisible(downloaded);
    _upgradeProgress->setValue(int(std::clamp(fraction, 0.0, 1.0) * progressSteps));
    _upgradeProgress->setVisible(downloading || downloaded);
    _upgradeFolder->setFullText(QStringLiteral("保存到：") + folder);
    _upgradeFolder->setVisible((downloading || downloaded) && !folder.isEmpty());
}

void HomeWidget::keyPressEvent(QKeyEvent* event) {
    // Escape, the Back key and the platform's Back sequence all become backRequested. Accepting
    // the event keeps it from reaching the parent; every other key takes the default path.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back || event->matches(QKeySequence::Back)) {
        emit backRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

HomeWidgetState::HomeWidgetState(HomeWidget& widget, ScreenContext& screens)
    : ScreenState(widget, screens), _view(widget) {
    // The traffic clock runs from construction and times every counter sample. The timers are only
    // configured here; they start in _create.
    _trafficClock.start();
    _statusTimer.setInterval(statusTickMs);
    _refreshTimer.setInterval(refreshTickMs);
    connect(&_statusTimer, &QTimer::timeout, this, &HomeWidgetState::updateStatus);
    // Each tick detaches a new refresh; refreshUserRecord itself decides whether to fetch.
    connect(&_refreshTimer, &QTimer::timeout, this, [this] { detach(refreshUserRecord(), "user record refresh"); });
    connect(widget.powerButton(), &PowerButton::clicked, this, [this] { detach(onPowerPressed(), "power press"); });
    connect(&widget, &HomeWidget::backRequested, this, &HomeWidgetState::onBack);
    // The header buttons do nothing until didChangeDependencies has found a UserModel.
    connect(widget.vipButton(), &QToolButton::clicked, this, [this] {
        if (_userModel) {
            detach(_userModel->forPlan(context()), "plan page");
        }
    });
    connect(widget.mineButton(), &QToolButton::clicked, this, [this] {
        if (_userModel) {
            detach(_userModel->forUserCerter(context()), "user centre");
        }
    });
    connect(widget.installButton(), &QPushButton::clicked, this, [this] { detach(_install(), "install"); });
    connect(widget.cancelDownloadButton(), &QPushButton::clicked, this, [this] {
        if (_upgradeModel) {
            _upgradeModel->cancelDownload();
        }
    });
    // Runs after every connection is in place, so the first timer tick already reaches its slots.
    _create();
}

void HomeWidgetState::_create() {
    // The connection test of the settings screen is off again at every start of the panel.
    Prefs::netTest.set(app().preferences(), 0);
    _refreshTimer.start();
    _statusTimer.start();
    // A global-mode value that reads as false is written back as an explicit 0.
    if (!Prefs::globalMode.get(app().preferences())) {
        Prefs::globalMode.set(app().preferences(), 0);
    }
}

void HomeWidgetState::_followLinkRecovery() {
    // Guards against repeated didChangeDependencies calls. Without it, each call would install the
    // predicate again and connect linkRecovered once more, giving duplicate toasts.
    if (_followingRecovery) {
        return;
    }
    _followingRecovery = true;
    // A reconnect after a wake or a network change never cuts into what the user is doing.
    _appModel->setUserBusy([view = QPointer<QWidget>(context())] {
        return !view.isNull() && (ToBackground::somethingToSee(view) || LoadingView::over(view) != nullptr);
    });
    connect(_appModel, &AppModel::linkRecovered, this, [this](int result) {
        // Every result other than done shows the failure toast.
        if (result != AppModel::done) {
            toast(QStringLiteral("自动重连失败，请重新连接"));
        }
    });
}

// Each part is padded only when it is at most 9. 3725 seconds gives 01:02:05, and 90000 gives
// 25:00:00 because the hours grow past 24.
QString HomeWidgetState::elapsedText(qint64 seconds) {
    const auto twoDigits = [](qint64 value) {
        return value <= 9 ? u"0" + QString::number(value) : QString::number(value);
    };
    return twoDigits(seconds / 3600) + u':' + twoDigits(seconds % 3600 / 60) + u':' + twoDigits(seconds % 60);
}

// The three models are fetched again on every call. Without an AppModel nothing else is set up,
// and a later call retries. The upgrade model is taken and followed only while it is still null,
// so its signals connect once. The first call that gets this far starts auto-connect; every later
// one only rereads the agreement.
void HomeWidgetState::didChangeDependencies() {
    _appModel = model<AppModel>();
    _userModel = model<UserModel>();
    _serverModel = model<ServerModel>();
    if (_appModel.isNull()) {
        return;
    }
    _followLinkRecovery();
    if (_upgradeModel.isNull()) {
        _upgradeModel = model<UpgradeModel>();
        _followUpgrade();
    }
    _render();
    if (!_started) {
        _started = true;
        detach(_autoConnect(), "auto-connect");
    } else {
        _readAgreement();
    }
}

// Only raises the flag: a stored false never clears an acceptance made in this session.
void HomeWidgetState::_readAgreement() {
    if (Prefs::vpnAgreeState.value(app().preferences())) {
        _agreeState = true;
    }
}

// self guards each step after a co_await, because the state can be destroyed while it waits. The
// agreement flag is combined with the stored preference, so an earlier acceptance counts.
QCoro::Task<> HomeWidgetState::_autoConnect() {
    QPointer<HomeWidgetState> self(this);
    _agreeState = _agreeState || Prefs::vpnAgreeState.value(app().preferences());
    // Runs only when the auto-connect preference is on and the model is neither connected nor
    // collecting.
    if (Prefs::autoConnect.isOn(app().preferences()) && _appModel && !_appModel->connected() &&
        !_appModel->isCollecting()) {
        // No login check, no agreement sheet and no toast: the result is only logged.
        const int code = co_await _appModel->togglePowerButton();
        qInfo("auto-connect: result %d", code);
        // _appModel is checked again because, as a QPointer, it may have become null during the
        // toggle.
        if (self && code == AppModel::done && _appModel && _appModel->connected()) {
            ToBackground::afterConnect(context(), app().preferences());
        }
        if (self) {
            emit autoConnected(code);
        }
    }
    // autoConnectSettled is emitted whether or not auto-connect ran, and before the upgrade check.
    // That check then runs with its failure text and no loading overlay.
    if (self) {
        emit autoConnectSettled();
        if (_upgradeModel) {
            co_await run(_upgradeModel->check(), QStringLiteral("版本信息获取失败"), Loading::none);
        }
    }
}

void HomeWidgetState::onBack() {
    if (_appModel) {
        _appModel->backDesktop();
    }
}

// Every path emits powerFlowSettled, except when the state is destroyed during pressPower. With no
// AppModel, or while collecting, nothing else happens; without a login, the login screen opens
// instead.
QCoro::Task<> HomeWidgetState::onPowerPressed() {
    QPointer<HomeWidgetState> self(this);
    if (_appModel.isNull() || _appModel->isCollecting()) {
        emit powerFlowSettled();
        co_return;
    }
    if (!_userModel->hasLogin()) {
        detach(navigation().goLogin(context()), "login screen");
        emit powerFlowSettled();
        co_return;
    }
    if (!_appModel->connected()) {
        // Before a connect, the user record is refreshed with always set, which bypasses the check
        // that skips the fetch once an expiry is known. The refresh runs detached, not awaited.
        detach(refreshUserRecord(true), "user record refresh");
    }
    // A node list still to fetch is fetched under the overlay, its failure shown.
    const auto fetchList = [this](QCoro::Task<bool> fetch) {
        return run(std::move(fetch), QStringLiteral("节点信息获取失败"));
    };
    // Until the agreement is accepted, its sheet comes instead of the toggle.
    const auto agreed = [self] {
        return self && self->_agreeState;
    };
    // pressPower gets the node-list fetch and the agreement check as callbacks. agreed reads
    // through self, so a destroyed state counts as not agreed.
    const AppModel::PowerPress press = co_await _appModel->pressPower(*_serverModel, fetchList, agreed);
    if (!self) {
        co_return;
    }
    switch (press.outcome) {
    // An expired login logs the user out before the login screen opens and the toast shows.
    case AppModel::PowerPress::Outcome::loginExpired:
        _userModel->logout();
        detach(navigation().goLogin(context()), "login screen");
        toast(QStringLiteral("登录失效，请重新登录"));
        break;
    case AppModel::PowerPress::Outcome::declined:
        _openAgreementSheet();
        break;
    case AppModel::PowerPress::Outcome::toggled:
        _showToggle(press.code);
        break;
    }
    if (self) {
        emit powerFlowSettled();
    }
}

// Toggles directly, without pressPower's list fetch and agreement check; it runs once the
// agreement sheet is accepted.
QCoro::Task<> HomeWidgetState::_toggle() {
    QPointer<HomeWidgetState> self(this);
    const int code = co_await _appModel->togglePowerButton();
    if (self) {
        _showToggle(code);
    }
}

// A toggle's result: its toast, the panel redrawn and, once connected, the way to the background.
void HomeWidgetState::_showToggle(int code) {
    // A busy code is logged and then still goes through connectionResultText like any other code.
    if (code == AppModel::busy) {
        qInfo("power: another toggle is running");
    }
    const QString message = connectionResultText(code);
    // A code whose text is empty shows no toast.
    if (!message.isEmpty()) {
        toast(message);
    }
    _render();
    // Only a done code with the model really connected moves the app toward the background.
    if (code == AppModel::done && _appModel->connected()) {
        ToBackground::afterConnect(context(), app().preferences());
    }
    emit toggled(code);
}

void HomeWidgetState::_openAgreementSheet() {
    auto* content = new VpnAgreementSheet(app().settings().privacyUrl);
    BottomSheet* sheet = BottomSheet::open(context(), content, {agreementSheetHeight, true});
    connect(content, &VpnAgreementSheet::agreed, this, [this, sheet] {
        // The flag is set in memory and in preferences before the sheet is dismissed, so the
        // toggle started next, and any later press, sees the agreement.
        _agreeState = true;
        Prefs::vpnAgreeState.set(app().preferences(), true);
        sheet->dismiss();
        detach(_toggle(), "connect after the agreement");
    });
}

void HomeWidgetState::updateStatus() {
    if (_appModel.isNull()) {
        return;
    }
    const bool lastStatus = _appModel->lastStatus();
    const bool collecting = _appModel->isCollecting();
    // _linkDown is recomputed on every tick, so the red status clears as soon as the state
    // changes.
    _linkDown = false;
    if (collecting) {
        // While collecting, the verb follows the last status, and the dots alternate between three
        // dots and two dots plus a space, so the text stays the same length.
        const QString verb = lastStatus ? QStringLiteral("断连") : QStringLiteral("连接");
        _statusText = verb + (_blink ? QStringLiteral("...") : QStringLiteral(".. "));
        _elapsedText = QStringLiteral("00:00:00");
        _blink = !_blink;
    } else if (!lastStatus) {
        _statusText = QStringLiteral("未连接");
        _elapsedText = QStringLiteral("00:00:00");
    } else {
        const auto startTime = Prefs::vpnStartTime.get(app().preferences());
        // With no stored start time, or a zero one, this branch leaves the previous texts in
        // place.
        if (startTime.value_or(0) != 0) {
            // The periodic probe found that the connection no longer forwards (sleep, a dropped network).
            _linkDown = !_appModel.isNull() && !_appModel->forwarding();
            _statusText = _linkDown ? QStringLiteral("连接异常") : QStringLiteral("已连接");
            // A start 1000 seconds ago shows 00:16:40.
            _elapsedText = elapsedText(QDateTime::currentSecsSinceEpoch() - *startTime);
        }
    }
    // Sampling and rendering happen on every tick, whichever branch ran.
    _sampleTraffic();
    _render();
}

QCoro::Task<> HomeWidgetState::refreshUserRecord(bool always) {
    if (_userModel.isNull() || !_userModel->hasLogin()) {
        co_return;
    }
    const auto& user = _userModel->userEntity();
    // Without always, a known membership expiry stops the periodic fetch. A missing user entity or
    // an empty expiry lets it run.
    if (!always && user && !user->setMealExpiredTime.empty()) {
        co_return;
    }
    QCoro::Task<UserEntity> fetch = app().userService().getUserInfo();
    // A fetch that ended before it could wait for the network never started: only that is shown. A later failure
    // (offline, an expired login) is logged, so that an offline user is not told so every minute.
    const FailureHandler failed =
        fetch.isReady() ? reportAs(QStringLiteral("用户信息获取失败")) : logOnly(QStringLiteral("user record refresh"));
    std::optional<UserEntity> fresh = co_await run(std::move(fetch), failed, Loading::none);
    // The result is stored only if it arrived and the user model still exists.
    if (fresh && _userModel) {
        _userModel->setUserInfo(*fresh);
    }
}

// The speed is the change of the engine's counters since the previous tick; it shows from the second tick of a
// connection on, and goes away with it.
void HomeWidgetState::_sampleTraffic() {
    // Counters are read only while the last status is connected. Otherwise the rate tracker is
    // reset, so a new connection starts from a fresh first sample.
    const std::optional<TrafficCounters> counters =
        _appModel && _appModel->lastStatus() ? _appModel->traffic() : std::nullopt;
    if (!counters) {
        _traffic.reset();
        _speedText.clear();
        return;
    }
    // When add yields no speed, the previous line is kept. The samples are timed in the traffic
    // clock's milliseconds.
    if (const std::optional<TrafficSpeed> speed = _traffic.add(*counters, _trafficClock.elapsed())) {
        _speedText = speedLine(*speed);
    }
}

void HomeWidgetState::_render() {
    // The button shows its active picture while collecting too, not only once connected.
    const bool active = _appModel && (_appModel->connected() || _appModel->isCollecting());
    _view.showPower(active, _statusText, _elapsedText, _linkDown);
    _view.showSpeed(_speedText);
}

// Called once, from didChangeDependencies. Questions open UpgradeDialog, notices become toasts,
// and download changes redraw the upgrade rows.
void HomeWidgetState::_followUpgrade() {
    connect(_upgradeModel, &UpgradeModel::prompted, this, [this](UpgradeModel::Prompt prompt) {
        if (_upgradeModel) {
            UpgradeDialog::ask(context(), *_upgradeModel, prompt);
        }
    });
    connect(_upgradeModel, &UpgradeModel::noticed, this, &HomeWidgetState::_onUpgradeNotice);
    connect(_upgradeModel, &UpgradeModel::downloadChanged, this, &HomeWidgetState::_renderUpgrade);
}

void HomeWidgetState::_onUpgradeNotice(UpgradeModel::Notice notice) {
    switch (notice) {
    case UpgradeModel::Notice::downloadStarting:
        toast(QStringLiteral("准备下载，关注底部进度条..."), false);
        break;
    case UpgradeModel::Notice::downloadFailed:
        toast(QStringLiteral("[网络错误]下载失败"));
        break;
    case UpgradeModel::Notice::installerNotOpened:
        toast(QStringLiteral("安装包无法打开，请到下载文件夹手动安装"));
        break;
    }
}

void HomeWidgetState::_renderUpgrade() {
    if (_upgradeModel) {
        // The bar's fraction and the text built from the percentage are read from the model
        // separately.
        _view.showUpgrade(_upgradeModel->downloadState(), _upgradeModel->downloadFraction(),
                          Installer::progressText(_upgradeModel->downloadPercentage()), _upgradeModel->saveFolder());
    }
}

QCoro::Task<> HomeWidgetState::_install() {
    if (_upgradeModel.isNull()) {
        co_return;
    }
    // Covers the signature check and the installer's start.
    LoadingView::Guard loading(context());
    // The guard's overlay stays over the panel for the whole awaited install and goes away when
    // the coroutine ends.
    co_await _upgradeModel->install();
}
