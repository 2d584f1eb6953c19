#include "home_widget.h"

#include <algorithm>
#include <chrono>

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/api/http_util.h"
#include "core/api/user_service.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "core/deployment_settings.h"
#include "core/detach.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/navigator_util.h"
#include "core/prefs/preferences.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "ui/home/home_mode.h"
#include "ui/home/home_node.h"
#include "ui/home/home_web.h"
#include "ui/home/vpn_agreement_sheet.h"
#include "core/upgrade/installer.h"
#include "ui/settings/to_background.h"
#include "ui/settings/upgrade_dialog.h"
#include "core/upgrade/upgrade_model.h"

namespace {

constexpr int progressSteps = 1000;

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
    _decodedAheadName = pictureName();
    _decodedAhead = Look::pictureDecodedAhead(_decodedAheadName);
}

void PowerButton::setActive(bool active) {
    if (_active != active) {
        _active = active;
        update();
    }
}

QString PowerButton::pictureName() const {
    return _active ? QStringLiteral("assets/stopvpn.png") : QStringLiteral("assets/startvpn.png");
}

int PowerButton::side() const {
    return std::min(height(), int(width() * maxWidthShare));
}

void PowerButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const qreal ratio = devicePixelRatioF();
    const int pixels = int(side() * ratio);
    // Decoded at the size it shows, once per state and size: the pictures are far larger than the button.
    const QString key = pictureName() + u'@' + QString::number(pixels) + u'x' + QString::number(ratio);
    if (key != _pictureKey) {
        _picture = scaledPicture(pixels);
        _picture.setDevicePixelRatio(ratio);
        _pictureKey = key;
    }
    const QSize size = _picture.deviceIndependentSize().toSize();
    painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), _picture);
}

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

HomeWidget::HomeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomeWidget"));
    setFocusPolicy(Qt::StrongFocus);

    _vipButton = headerIcon(QStringLiteral("assets/nav_vip2.png"), QStringLiteral("vipButton"));
    _mineButton = headerIcon(QStringLiteral("assets/nav_mine2.png"), QStringLiteral("mineButton"));
    auto* title = Look::centredLabel(QStringLiteral("Quorine"), Look::font(92, true), Look::text);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 0, 14, 0);
    header->addWidget(_vipButton);
    header->addWidget(title, 1);
    header->addWidget(_mineButton);

    _mode = new HomeMode;
    _node = new HomeNode;
    _power = new PowerButton;
    _status = Look::centredLabel(QStringLiteral("未连接"), Look::font(52), Look::textMuted);
    _status->setObjectName(QStringLiteral("statusText"));
    _elapsed = Look::centredLabel(QStringLiteral("00:00:00"), Look::font(120, true), Look::accent);
    _elapsed->setObjectName(QStringLiteral("elapsedText"));
    _web = new HomeWeb;
    _web->setFixedWidth(210);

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
    layout->addWidget(_power, 1);
    layout->addSpacing(4);
    layout->addWidget(_status);
    layout->addSpacing(2);
    layout->addWidget(_elapsed);
    layout->addSpacing(14);
    layout->addWidget(_web, 0, Qt::AlignHCenter);
    layout->addLayout(upgradeRows);

    _state = new HomeWidgetState(*this);
}

void HomeWidget::showPower(bool active, const QString& status, const QString& elapsed, bool alarming) {
    _power->setActive(active);
    _status->setText(status);
    Look::setTextColour(_status, alarming ? Look::couponRed : Look::textMuted);
    _elapsed->setText(elapsed);
}

void HomeWidget::showUpgrade(int downloadState, double fraction, const QString& progressText, const QString& folder) {
    const bool downloading = downloadState == HomeWidgetState::downloading;
    const bool downloaded = downloadState == HomeWidgetState::downloaded;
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
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back || event->matches(QKeySequence::Back)) {
        emit backRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

HomeWidgetState::HomeWidgetState(HomeWidget& widget) : ScreenState(widget), _view(widget) {
    _statusTimer.setInterval(statusTickMs);
    _refreshTimer.setInterval(refreshTickMs);
    connect(&_statusTimer, &QTimer::timeout, this, [this] { detach(updateStatus(), "status tick"); });
    connect(&_refreshTimer, &QTimer::timeout, this, [this] { detach(refreshUserRecord(), "user record refresh"); });
    connect(widget.powerButton(), &PowerButton::clicked, this, [this] { detach(onPowerPressed(), "power press"); });
    connect(&widget, &HomeWidget::backRequested, this, &HomeWidgetState::onBack);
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
    connect(widget.installButton(), &QPushButton::clicked, this, [this] { detach(toSetup(), "install"); });
    connect(widget.cancelDownloadButton(), &QPushButton::clicked, this, &HomeWidgetState::cancelDownload);
    detach(_create(), "power panel set-up");
}

QCoro::Task<> HomeWidgetState::_create() {
    QPointer<HomeWidgetState> self(this);
    // The connection test of the settings screen is off again at every start of the panel.
    detach(Prefs::netTest.set(0), "connection test switch");
    _refreshTimer.start();
    _statusTimer.start();
    const auto mode = co_await Prefs::globalMode.get();
    if (self && !mode) {
        co_await Prefs::globalMode.set(0);
    }
}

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

QString HomeWidgetState::elapsedText(qint64 seconds) {
    const auto twoDigits = [](qint64 value) {
        return value <= 9 ? u"0" + QString::number(value) : QString::number(value);
    };
    return twoDigits(seconds / 3600) + u':' + twoDigits(seconds % 3600 / 60) + u':' + twoDigits(seconds % 60);
}

void HomeWidgetState::didChangeDependencies() {
    _appModel = model<AppModel>();
    _userModel = model<UserModel>();
    _serverModel = model<ServerModel>();
    if (_appModel.isNull()) {
        return;
    }
    if (_upgradeModel.isNull()) {
        _upgradeModel = model<UpgradeModel>();
        connect(_upgradeModel, &UpgradeModel::checkRequested, this,
                [this] { detach(checkUpgrade(true), "upgrade check"); });
    }
    _render();
    if (!_started) {
        _started = true;
        detach(_autoConnect(), "auto-connect");
    } else {
        detach(_readAgreement(), "agreement flag");
    }
}

QCoro::Task<> HomeWidgetState::_readAgreement() {
    QPointer<HomeWidgetState> self(this);
    const bool agreed = co_await Prefs::vpnAgreeState.isSet();
    if (self && agreed) {
        _agreeState = true;
    }
}

QCoro::Task<> HomeWidgetState::_autoConnect() {
    QPointer<HomeWidgetState> self(this);
    const bool agreed = co_await Prefs::vpnAgreeState.isSet();
    if (!self) {
        co_return;
    }
    _agreeState = _agreeState || agreed;
    const bool autoConnect = co_await Prefs::autoConnect.isOn();
    if (self && autoConnect && _appModel && !_appModel->connected() && !_appModel->isCollecting()) {
        // No login check, no agreement sheet and no toast: the result is only logged.
        const int code = co_await _appModel->togglePowerButton();
        qInfo("auto-connect: result %d", code);
        if (self && code == AppModel::done && _appModel && _appModel->connected()) {
            co_await ToBackground::afterConnect(context());
        }
        if (self) {
            emit autoConnected(code);
        }
    }
    if (self) {
        emit autoConnectSettled();
        co_await checkUpgrade();
    }
}

void HomeWidgetState::onBack() {
    if (_appModel) {
        _appModel->backDesktop();
    }
}

QCoro::Task<> HomeWidgetState::onPowerPressed() {
    QPointer<HomeWidgetState> self(this);
    if (_appModel.isNull() || _appModel->isCollecting()) {
        emit powerFlowSettled();
        co_return;
    }
    if (!_userModel->hasLogin()) {
        detach(NavigatorUtil::goLogin(context()), "login screen");
        emit powerFlowSettled();
        co_return;
    }
    if (!_appModel->connected()) {
        detach(refreshUserRecord(true), "user record refresh");
    }
    const bool listed = co_await _ensureNodeList();
    if (!self) {
        co_return;
    }
    if (!listed) {
        _userModel->logout();
        detach(NavigatorUtil::goLogin(context()), "login screen");
        toast(QStringLiteral("登录失效，请重新登录"));
        emit powerFlowSettled();
        co_return;
    }
    if (_agreeState) {
        co_await _toggle();
    } else {
        _openAgreementSheet();
    }
    if (self) {
        emit powerFlowSettled();
    }
}

// Fetches the node list when no node is chosen yet; false only when the service gave an empty list (the login
// expired). A failed fetch is reported and the connect goes on.
QCoro::Task<bool> HomeWidgetState::_ensureNodeList() {
    if (_serverModel->selectServerEntity()) {
        co_return true;
    }
    const std::optional<bool> listed = co_await run(_serverModel->getServerList(), QStringLiteral("节点信息获取失败"));
    co_return listed.value_or(true);
}

QCoro::Task<> HomeWidgetState::_toggle() {
    QPointer<HomeWidgetState> self(this);
    const int code = co_await _appModel->togglePowerButton();
    if (!self) {
        co_return;
    }
    if (code == AppModel::busy) {
        qInfo("power: another toggle is running");
    }
    const QString message = resultToast(code);
    if (!message.isEmpty()) {
        toast(message);
    }
    _render();
    if (code == AppModel::done && _appModel->connected()) {
        co_await ToBackground::afterConnect(context());
        if (!self) {
            co_return;
        }
    }
    emit toggled(code);
}

void HomeWidgetState::_openAgreementSheet() {
    auto* content = new VpnAgreementSheet(DeploymentSettings::current().privacyUrl);
    BottomSheet* sheet = BottomSheet::open(context(), content, {agreementSheetHeight, true});
    connect(content, &VpnAgreementSheet::agreed, this, [this, sheet] {
        _agreeState = true;
        detach(Prefs::vpnAgreeState.set(true), "agreement flag");
        sheet->dismiss();
        detach(_toggle(), "connect after the agreement");
    });
}

QCoro::Task<> HomeWidgetState::updateStatus() {
    QPointer<HomeWidgetState> self(this);
    if (_appModel.isNull()) {
        co_return;
    }
    const bool lastStatus = _appModel->lastStatus();
    const bool collecting = _appModel->isCollecting();
    _linkDown = false;
    if (collecting) {
        const QString verb = lastStatus ? QStringLiteral("断连") : QStringLiteral("连接");
        _statusText = verb + (_blink ? QStringLiteral("...") : QStringLiteral(".. "));
        _elapsedText = QStringLiteral("00:00:00");
        _blink = !_blink;
    } else if (!lastStatus) {
        _statusText = QStringLiteral("未连接");
        _elapsedText = QStringLiteral("00:00:00");
    } else {
        const auto startTime = co_await Prefs::vpnStartTime.get();
        if (!self) {
            co_return;
        }
        if (startTime.value_or(0) != 0) {
            // The periodic probe found that the connection no longer forwards (sleep, a dropped network).
            _linkDown = !_appModel.isNull() && !_appModel->forwarding();
            _statusText = _linkDown ? QStringLiteral("连接异常") : QStringLiteral("已连接");
            _elapsedText = elapsedText(QDateTime::currentSecsSinceEpoch() - *startTime);
        }
    }
    _render();
}

QCoro::Task<> HomeWidgetState::refreshUserRecord(bool always) {
    QPointer<HomeWidgetState> self(this);
    if (_userModel.isNull() || !_userModel->hasLogin()) {
        co_return;
    }
    const auto& user = _userModel->userEntity();
    if (!always && user && !user->setMealExpiredTime.empty()) {
        co_return;
    }
    QCoro::Task<UserEntity> fetch = UserService().getUserInfo();
    // A fetch that ended before it could wait for the network never started: only that is shown. A later failure
    // (offline, an expired login) is logged, so that an offline user is not told so every minute.
    const bool endedAtOnce = fetch.isReady();
    try {
        UserEntity fresh = co_await std::move(fetch);
        if (self && _userModel) {
            _userModel->setUserInfo(fresh);
        }
    } catch (const std::exception& error) {
        qWarning("user record refresh: %s", error.what());
        if (self && endedAtOnce) {
            toast(QStringLiteral("[网络错误]用户信息获取失败"));
        }
    }
}

void HomeWidgetState::_render() {
    const bool active = _appModel && (_appModel->connected() || _appModel->isCollecting());
    _view.showPower(active, _statusText, _elapsedText, _linkDown);
}

QCoro::Task<> HomeWidgetState::checkUpgrade(bool byHand) {
    QPointer<HomeWidgetState> self(this);
    if (_upgradeModel.isNull() || _checking) {
        co_return;
    }
    if (_downloadState == downloading || _downloadState == downloaded) {
        if (byHand) {
            toast(_downloadState == downloading ? QStringLiteral("新版本正在下载，关注首页底部进度条...")
                                                : QStringLiteral("新版本已下载，请在首页底部点击安装"),
                  false);
        }
        ++_upgradeChecks;
        emit upgradeChecked();
        co_return;
    }
    _checking = true;
    const auto overlay = byHand ? Loading::shown : Loading::none;
    const QString failure = QStringLiteral("版本信息获取失败");
    const std::optional<bool> fetched = co_await run(_upgradeModel->getUpgradeInfo(), failure, overlay);
    if (!self) {
        co_return;
    }
    _checking = false;
    const int mandatory = _upgradeModel->mandatoryUpgrade().value_or(0);
    if (fetched && mandatory == UpgradeModel::upToDate) {
        if (byHand) {
            toast(QStringLiteral("当前已是最新版本"), false);
        }
    } else if (fetched) {
        const std::optional<QString> name = Installer::fileName(_upgradeModel->downloadLink().value_or(QString()));
        const std::optional<QString> message = name ? Installer::offerMessage(*_upgradeModel, *name) : std::nullopt;
        const bool hasFolder =
            !_upgradeModel->downloadFolder().isEmpty() && QFileInfo(_upgradeModel->downloadFolder()).isDir();
        if (!message || !hasFolder) {
            qWarning("upgrade: the offer cannot be used (address, release date or Downloads folder)");
            if (byHand) {
                toast(QStringLiteral("新版本暂时无法下载，请稍后再试"));
            }
        } else {
            _offerUpgrade(mandatory, *message);
        }
    }
    ++_upgradeChecks;
    emit upgradeChecked();
}

void HomeWidgetState::_offerUpgrade(int mandatoryUpgrade, const QString& message) {
    if (mandatoryUpgrade != UpgradeModel::required && mandatoryUpgrade != UpgradeModel::available) {
        return;
    }
    const bool required = mandatoryUpgrade == UpgradeModel::required;
    UpgradeDialog* dialog = UpgradeDialog::open(
        context(), required ? QStringLiteral("需要更新才能使用") : QStringLiteral("有更新的版本可用"), message);
    connect(dialog, &UpgradeDialog::confirmed, this, [this] { detach(_upgradeDeal(), "installer download"); });
    connect(dialog, &UpgradeDialog::cancelled, this, [this, required] {
        if (required) {
            _upgradeModel->requestExit();
        } else {
            _setDownloadState(idle);
        }
    });
}

void HomeWidgetState::_offerRetry(const QString& title, const QString& text) {
    UpgradeDialog* dialog = UpgradeDialog::open(context(), title, text);
    connect(dialog, &UpgradeDialog::confirmed, this, [this] { detach(_upgradeDeal(), "installer download"); });
    connect(dialog, &UpgradeDialog::cancelled, this, [this] { _setDownloadState(idle); });
}

QCoro::Task<> HomeWidgetState::_upgradeDeal() {
    QPointer<HomeWidgetState> self(this);
    if (_upgradeModel.isNull() || _downloadState == downloading) {
        co_return;
    }
    auto token = std::make_shared<CancelToken>();
    _token = token;
    _sizeRefused = false;
    _fraction = 0;
    _percentage = 0;
    _received = 0;
    _total = -1;
    toast(QStringLiteral("准备下载，关注底部进度条..."), false);
    const QString link = _upgradeModel->downloadLink().value_or(QString());
    const std::optional<QString> name = Installer::fileName(link);
    const std::optional<QString> destination =
        name ? Installer::freeDestination(_upgradeModel->downloadFolder(), *name) : std::nullopt;
    if (!destination) {
        qWarning("upgrade: no download address or no free file name in the Downloads folder");
        _setDownloadState(failed);
        toast(QStringLiteral("[网络错误]下载失败"));
        emit downloadEnded(_downloadState);
        co_return;
    }
    _savePath = *destination;
    // Running from here on: the cancel control shows at once, not only with the first bytes.
    _setDownloadState(downloading);
    bool cancelled = false;
    bool failedWithError = false;
    // Built before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    // Reports of a cancelled or replaced download (Qt reports once more as it aborts) change nothing.
    const HttpUtil::Progress onProgress = [this, self, token](qint64 received, qint64 total) {
        if (self && _token == token && !token->isCancelled()) {
            _onDownloadProgress(received, total);
        }
    };
    try {
        co_await HttpUtil::getInstance().download(link, _savePath, token, onProgress);
    } catch (const DownloadCancelledError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        qWarning("upgrade: download failed: %s", error.what());
        failedWithError = true;
    }
    if (!self || _token != token) {
        co_return;
    }
    _token.reset();
    if (cancelled) {
        // Stopped for its size: state 3 and the retry dialog are already there.
        if (!_sizeRefused) {
            _setDownloadState(idle);
        }
    } else if (failedWithError || _total < minInstallerSize || _received != _total) {
        if (!failedWithError) {
            // Complete by the transfer but not by the size announced: not the installer that was offered.
            QFile::remove(_savePath);
        }
        _setDownloadState(failed);
        toast(QStringLiteral("[网络错误]下载失败"));
    } else {
        _fraction = 1;
        _percentage = 100;
        _setDownloadState(downloaded);
    }
    emit downloadEnded(_downloadState);
}

void HomeWidgetState::_onDownloadProgress(qint64 received, qint64 total) {
    if (_sizeRefused) {
        return;
    }
    if (total < minInstallerSize) {
        _sizeRefused = true;
        _token->cancel();
        _setDownloadState(failed);
        _offerRetry(QStringLiteral("下载提示"), QStringLiteral("获取文件失败，是否重试？"));
        return;
    }
    _received = received;
    _total = total;
    _fraction = double(received) / double(total);
    _percentage = _fraction * 100;
    // The file is complete only once it is closed and in place: downloaded is set when the download ends.
    _setDownloadState(downloading);
}

void HomeWidgetState::cancelDownload() {
    if (_downloadState == downloading && _token) {
        _token->cancel();
    }
}

QCoro::Task<> HomeWidgetState::toSetup() {
    QPointer<HomeWidgetState> self(this);
    if (_upgradeModel.isNull() || _downloadState != downloaded || _settingUp) {
        co_return;
    }
    _settingUp = true;
    const QString path = _savePath;
    const QString link = _upgradeModel->downloadLink().value_or(QString());
    _setDownloadState(idle);
    bool signatureValid = false;
    bool handedOver = false;
    {
        LoadingView::Guard loading(context());
        const DeploymentSettings& settings = DeploymentSettings::current();
        const platform::SignatureCheck check =
            co_await Installer::verify(HttpUtil::getInstance(), path, link, settings);
        if (!self) {
            co_return;
        }
        signatureValid = check.valid;
        if (!signatureValid) {
            qWarning("upgrade: the installer is refused: %s", check.reason.c_str());
            QFile::remove(path);
        } else if (!_upgradeModel->openInstaller(path)) {
            qWarning("upgrade: the installer could not be opened");
        } else {
            handedOver = true;
            if (_appModel && _appModel->connected() && !_appModel->isCollecting()) {
                detach(_appModel->togglePowerButton(), "disconnect before the installer");
            }
            const std::chrono::milliseconds handOverWait(_upgradeModel->handOverWaitMs());
            co_await QCoro::sleepFor(handOverWait);
            if (!self) {
                co_return;
            }
        }
    }
    _settingUp = false;
    if (handedOver) {
        _upgradeModel->requestExit();
        co_return;
    }
    _setDownloadState(failed);
    if (!signatureValid) {
        _offerRetry(QStringLiteral("安装提示"), QStringLiteral("安装包签名校验失败，已删除。\n是否重新下载？"));
    } else {
        toast(QStringLiteral("安装包无法打开，请到下载文件夹手动安装"));
    }
    emit setupEnded();
}

void HomeWidgetState::_setDownloadState(int state) {
    _downloadState = state;
    const QString folder =
        _savePath.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(_savePath).absolutePath());
    _view.showUpgrade(_downloadState, _fraction, Installer::progressText(_percentage), folder);
}
