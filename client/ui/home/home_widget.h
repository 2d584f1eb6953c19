// The power panel, the one page of the home frame: header, mode and node rows, the power button, the status and
// the time connected, the hot-sites row and the upgrade rows. HomeWidget draws; HomeWidgetState holds the panel's
// state, its two timers and the power flow. UI thread only.
#pragma once

#include <future>
#include <memory>

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "ui/kit/screen_state.h"

class AppModel;
class CancelToken;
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
class UpgradeModel;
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
    explicit HomeWidget(QWidget* parent = nullptr);

    HomeWidgetState* state() const { return _state; }
    QToolButton* vipButton() const { return _vipButton; }
    QToolButton* mineButton() const { return _mineButton; }
    HomeMode* modeRow() const { return _mode; }
    HomeNode* nodeRow() const { return _node; }
    HomeWeb* hotSitesRow() const { return _web; }
    PowerButton* powerButton() const { return _power; }
    QLabel* statusLabel() const { return _status; }
    QLabel* elapsedLabel() const { return _elapsed; }
    QLabel* upgradeLabel() const { return _upgradeText; }
    QPushButton* installButton() const { return _installButton; }
    QPushButton* cancelDownloadButton() const { return _cancelDownload; }
    QProgressBar* upgradeProgress() const { return _upgradeProgress; }
    ElidedLabel* upgradeFolderLabel() const { return _upgradeFolder; }

    // Draws the panel's state: the button's picture, the status and the time connected.
    // `alarming`: the status is a problem the user should see (drawn in red).
    void showPower(bool active, const QString& status, const QString& elapsed, bool alarming = false);
    // The upgrade rows: while downloading the progress text, the cancel control and the bar; once downloaded the
    // install button and the full bar; in both the folder the installer is saved in; nothing otherwise.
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
    // The installer download.
    enum DownloadState : int { idle = 0, downloading = 1, downloaded = 2, failed = 3 };
    // A size below this (or none) is not an installer: the download stops and a retry is offered.
    static constexpr qint64 minInstallerSize = 1025;

    explicit HomeWidgetState(HomeWidget& widget);

    // A press of the power button.
    QCoro::Task<> onPowerPressed();
    // A back request: the window goes to the tray, the home screen stays.
    void onBack();
    // One tick of each timer.
    QCoro::Task<> updateStatus();
    // The 60-second refresh runs only while no membership expiry is known; `always` is the power press's.
    QCoro::Task<> refreshUserRecord(bool always = false);

    // Asks the service for a newer version and offers it in a dialog. The first start runs it; `byHand` (the
    // about page's version row) also says when the program is up to date or a download already runs.
    QCoro::Task<> checkUpgrade(bool byHand = false);
    // Checks the downloaded installer's signature, hands it to the system and ends the program. A refused
    // signature deletes the file and offers the download again; an installer that cannot be opened leaves the
    // program running. Only on the user's request.
    QCoro::Task<> toSetup();
    // Stops the running download; it leaves nothing behind.
    void cancelDownload();

    // How many upgrade checks have run their course.
    int upgradeChecks() const { return _upgradeChecks; }
    int downloadState() const { return _downloadState; }
    double downloadFraction() const { return _fraction; }
    double downloadPercentage() const { return _percentage; }
    // Where the installer is (being) saved, in the platform's separators.
    QString savePath() const { return _savePath; }

    // The toast for a result code of AppModel::togglePowerButton; empty for none.
    static QString resultToast(int code);
    // "HH:MM:SS" of a duration in whole seconds; the hours are not wrapped at 24.
    static QString elapsedText(qint64 seconds);

    bool agreeState() const { return _agreeState; }
    bool started() const { return _started; }
    QString statusText() const { return _statusText; }
    QString elapsed() const { return _elapsedText; }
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
    // An upgrade check has run its course: its dialog is open, or there was nothing to offer.
    void upgradeChecked();
    // A download has ended, in this download state (0 when cancelled by the user).
    void downloadEnded(int state);
    // The install step ended without handing the installer over; the program keeps running.
    void setupEnded();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _create();
    QCoro::Task<> _autoConnect();
    QCoro::Task<> _readAgreement();
    QCoro::Task<> _toggle();
    QCoro::Task<bool> _ensureNodeList();
    void _openAgreementSheet();
    void _render();
    QCoro::Task<> _upgradeDeal();
    void _onDownloadProgress(qint64 received, qint64 total);
    void _offerUpgrade(int mandatoryUpgrade, const QString& message);
    void _offerRetry(const QString& title, const QString& text);
    void _setDownloadState(int state);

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
    QString _elapsedText = QStringLiteral("00:00:00");
    QTimer _statusTimer;
    QTimer _refreshTimer;

    int _downloadState = idle;
    double _fraction = 0;
    double _percentage = 0;
    qint64 _received = 0;
    qint64 _total = -1;
    QString _savePath;
    std::shared_ptr<CancelToken> _token;
    // The running download was stopped for its size; the retry dialog is already open.
    bool _sizeRefused = false;
    bool _checking = false;
    int _upgradeChecks = 0;
    bool _settingUp = false;
};
