// The power panel, the one page of the home frame: header, mode and node rows, the power button, the status and
// the time connected, the hot-sites row and the upgrade rows. HomeWidget draws; HomeWidgetState holds the panel's
// state and its two timers, takes a press through the connection model's AppModel::pressPower with the screen's own
// steps around it (login screen, agreement sheet, toasts), and shows UpgradeModel's state and questions. UI thread
// only.
#pragma once

#include <future>
#include <memory>

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/connection/traffic_rate.h"
#include "core/upgrade/upgrade_model.h"
#include "ui/kit/screen_state.h"

class AppModel;
class ElidedLabel;
class HomeMode;
class HomeNode;
class HomeWeb;
class HomeWidgetState;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class ServerModel;
class UserModel;

// The big round button: one of two pictures, as large as the space allows up to 86 % of the panel's width.
class PowerButton : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxWidthShare = 0.86;

    explicit PowerButton(QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return _active; }
    // The picture's asset name for the current state.
    QString pictureName() const;
    // The side of the square the picture is drawn in.
    int side() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap scaledPicture(int pixels);

    bool _active = false;
    // The first picture, decoded at full size while the screen is built, and its name; used by the first paint.
    std::future<QImage> _decodedAhead;
    QString _decodedAheadName;
    // The picture at the size it was last drawn, and for which name and size.
    QPixmap _picture;
    QString _pictureKey;
};

class HomeWidget : public QWidget {
    Q_OBJECT
public:
    explicit HomeWidget(ScreenContext& screens, QWidget* parent = nullptr);

    HomeWidgetState* state() const { return _state; }
    QToolButton* vipButton() const { return _vipButton; }
    QToolButton* mineButton() const { return _mineButton; }
    HomeMode* modeRow() const { return _mode; }
    HomeNode* nodeRow() const { return _node; }
    HomeWeb* hotSitesRow() const { return _web; }
    PowerButton* powerButton() const { return _power; }
    QLabel* statusLabel() const { return _status; }
    QLabel* elapsedLabel() const { return _elapsed; }
    QLabel* speedLabel() const { return _speed; }
    QLabel* upgradeLabel() const { return _upgradeText; }
    QPushButton* installButton() const { return _installButton; }
    QPushButton* cancelDownloadButton() const { return _cancelDownload; }
    QProgressBar* upgradeProgress() const { return _upgradeProgress; }
    ElidedLabel* upgradeFolderLabel() const { return _upgradeFolder; }

    // Draws the panel's state: the button's picture, the status and the time connected.
    // `alarming`: the status is a problem the user should see (drawn in red).
    void showPower(bool active, const QString& status, const QString& elapsed, bool alarming = false);
    // The live speed under the time connected ("↓ 1.2 MB/s  ↑ 35 KB/s"); hidden when empty.
    void showSpeed(const QString& speed);
    // The upgrade rows, for an UpgradeModel::DownloadState: while downloading the progress text, the cancel control
    // and the bar; once downloaded the install button and the full bar; in both the folder the installer is saved
    // in; nothing otherwise.
    void showUpgrade(int downloadState, double fraction, const QString& progressText, const QString& folder);

signals:
    void backRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    HomeWidgetState* _state = nullptr;
    QToolButton* _vipButton = nullptr;
    QToolButton* _mineButton = nullptr;
    HomeMode* _mode = nullptr;
    HomeNode* _node = nullptr;
    HomeWeb* _web = nullptr;
    PowerButton* _power = nullptr;
    QLabel* _status = nullptr;
    QLabel* _elapsed = nullptr;
    QLabel* _speed = nullptr;
    QLabel* _upgradeText = nullptr;
    QPushButton* _installButton = nullptr;
    QPushButton* _cancelDownload = nullptr;
    QProgressBar* _upgradeProgress = nullptr;
    ElidedLabel* _upgradeFolder = nullptr;
};

class HomeWidgetState : public ScreenState {
    Q_OBJECT
public:
    static constexpr int statusTickMs = 1000;
    static constexpr int refreshTickMs = 60'000;
    static constexpr double agreementSheetHeight = 0.68;

    explicit HomeWidgetState(HomeWidget& widget, ScreenContext& screens);

    // A press of the power button.
    QCoro::Task<> onPowerPressed();
    // A back request: the window goes to the tray, the home screen stays.
    void onBack();
    // One tick of each timer. The status tick also samples the engine's byte counters for the live speed.
    void updateStatus();
    // The 60-second refresh runs only while no membership expiry is known; `always` is the power press's.
    QCoro::Task<> refreshUserRecord(bool always = false);

    // "HH:MM:SS" of a duration in whole seconds; the hours are not wrapped at 24.
    static QString elapsedText(qint64 seconds);

    bool agreeState() const { return _agreeState; }
    bool started() const { return _started; }
    QString statusText() const { return _statusText; }
    QString elapsed() const { return _elapsedText; }
    // The live speed line while connected, empty otherwise.
    QString speed() const { return _speedText; }
    const QTimer& statusTimer() const { return _statusTimer; }
    const QTimer& refreshTimer() const { return _refreshTimer; }

signals:
    // The one-time start work of the first show has finished (auto-connect, when switched on, included).
    void autoConnectSettled();
    // The auto-connect of the first show ran a toggle, with this result code.
    void autoConnected(int code);
    // A power press has run its course (toast shown, page opened, sheet opened or nothing to do).
    void powerFlowSettled();
    // A toggle started from the panel (button or agreement sheet) has given its result code.
    void toggled(int code);

protected:
    void didChangeDependencies() override;

private:
    // Lets the connection model reconnect by itself only while the user is not busy, and says when that failed.
    void _followLinkRecovery();
    void _create();
    QCoro::Task<> _autoConnect();
    void _readAgreement();
    QCoro::Task<> _toggle();
    void _showToggle(int code);
    void _openAgreementSheet();
    void _sampleTraffic();
    void _render();
    // The upgrade: the first start's check, the model's dialogs and toasts, the rows, the install under the overlay.
    void _followUpgrade();
    void _onUpgradeNotice(UpgradeModel::Notice notice);
    void _renderUpgrade();
    QCoro::Task<> _install();

    HomeWidget& _view;
    QPointer<AppModel> _appModel;
    QPointer<UserModel> _userModel;
    QPointer<ServerModel> _serverModel;
    QPointer<UpgradeModel> _upgradeModel;
    bool _agreeState = false;
    bool _started = false;
    bool _blink = false;
    QString _statusText = QStringLiteral("未连接");
    // Connected, but the last probe found that the connection forwards nothing.
    bool _linkDown = false;
    bool _followingRecovery = false;
    QString _elapsedText = QStringLiteral("00:00:00");
    QString _speedText;
    // The engine's byte counters at the previous tick, and the clock they are timed by.
    TrafficRate _traffic;
    QElapsedTimer _trafficClock;
    QTimer _statusTimer;
    QTimer _refreshTimer;
};
