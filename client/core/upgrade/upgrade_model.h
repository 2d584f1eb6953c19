// The whole upgrade: the check of what the service offers, the offer, the installer download (progress, cancel,
// retry), the signature check and the hand-over to the system, and the program's end after it. A state machine:
// the screens start its steps, draw its state and open the dialogs it asks for; the shell ends the program on
// exitRequested. The hand-over points (where the installer is saved, what opens it, the wait) are replaceable by
// tests. Shared through the model registry; UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/api/upgrade_service.h"
#include "core/base/base_model.h"

class CancelToken;

class UpgradeModel : public BaseModel {
    Q_OBJECT
public:
    // Values of mandatoryUpgrade.
    enum Mandatory : int {
        required = UpgradeOffer::required,
        upToDate = UpgradeOffer::upToDate,
        available = UpgradeOffer::available
    };
    // The installer download.
    enum DownloadState : int { idle = 0, downloading = 1, downloaded = 2, failed = 3 };
    // What a check found; a failed call throws instead.
    enum class Check {
        upToDate,
        // The offer's dialog was asked for.
        offered,
        // An offer without a usable address, release date or Downloads folder.
        unusable,
        // Nothing asked: an installer is being downloaded, or is ready.
        downloading,
        downloaded,
        // Another check is running.
        busy
    };
    // The questions the user answers with "确定" (download) or "取消" (decline).
    enum class Prompt {
        // The offer of a required update: declining ends the program.
        requiredOffer,
        optionalOffer,
        // The download stopped because the file announced no installer's size.
        downloadRetry,
        // The installer's signature was refused and the file deleted.
        signatureRetry
    };
    Q_ENUM(Prompt)
    // What the model tells the user beside its prompts.
    enum class Notice {
        downloadStarting,
        downloadFailed,
        // The installer passed its check but nothing opened it.
        installerNotOpened
    };
    Q_ENUM(Notice)
    // A size below this (or none) is not an installer: the download stops and a retry is offered.
    static constexpr qint64 minInstallerSize = 1025;
    // Opens a file with the system's default handler; false when that failed.
    using Opener = std::function<bool(const QString& path)>;

    // `service` outlives the model; its deployment settings check the installer.
    explicit UpgradeModel(UpgradeService& service, QObject* parent = nullptr);
    ~UpgradeModel() override;

    // Asks the service whether a newer version exists, fills the offer and notifies; when it is usable, asks for
    // its prompt. Throws when the call fails (the check is counted all the same).
    QCoro::Task<Check> check();
    // Asks the service only: fills the fields and notifies. Throws when the call fails.
    QCoro::Task<bool> getUpgradeInfo();
    // The user's "确定" on any prompt: downloads the offered installer into the Downloads folder, under a name that
    // replaces no file. Nothing while a download runs.
    QCoro::Task<> download();
    // The user's "取消" on `prompt`: ends the program for a required offer, otherwise back to idle.
    void decline(Prompt prompt);
    // Stops the running download; it leaves nothing behind.
    void cancelDownload();
    // Checks the downloaded installer's signature, hands it to the system, waits and asks for the exit. A refused
    // signature deletes the file and asks for signatureRetry; an installer that cannot be opened leaves the program
    // running. Only on the user's request; nothing unless downloaded.
    QCoro::Task<> install();

    std::optional<int> mandatoryUpgrade() const { return _mandatoryUpgrade; }
    std::optional<QString> downloadLink() const { return _downloadLink; }
    std::optional<QString> appName() const { return _appName; }
    std::optional<QString> releaseDate() const { return _releaseDate; }
    std::optional<QString> versionNumber() const { return _versionNumber; }
    // The lines of the offer's dialog; empty before a usable offer.
    QString offerText() const { return _offerText; }

    // How many checks have run their course.
    int checks() const { return _checks; }
    int downloadState() const { return _downloadState; }
    double downloadFraction() const { return _fraction; }
    double downloadPercentage() const { return _percentage; }
    // Where the installer is (being) saved, in the platform's separators; and its folder.
    QString savePath() const { return _savePath; }
    QString saveFolder() const;

    // The user's Downloads folder; empty when the platform has none.
    QString downloadFolder() const;
    void setDownloadFolder(const QString& folder) { _downloadFolder = folder; }
    // Opens the installer with the opener the program installed (the system's default handler); false when
    // there is none or it failed.
    bool openInstaller(const QString& path) const;
    void setOpener(Opener opener) { _opener = std::move(opener); }
    // How long the installer gets to start before the program ends.
    int handOverWaitMs() const { return _handOverWaitMs; }
    void setHandOverWaitMs(int milliseconds) { _handOverWaitMs = milliseconds; }

    // The upgrade needs the program to end: a refused required update, or the installer handed over.
    void requestExit() { emit exitRequested(); }

signals:
    // A question for the user; answered with download() or decline(prompt).
    void prompted(UpgradeModel::Prompt prompt);
    void noticed(UpgradeModel::Notice notice);
    // The download state, its progress or the save path changed.
    void downloadChanged();
    // A check has run its course: its prompt is asked for, or there was nothing to offer.
    void checked();
    // A download has ended, in this download state (idle when cancelled by the user).
    void downloadEnded(int state);
    // The installer is about to be handed to the system.
    void installerOpened();
    // The install step ended without handing the installer over; the program keeps running.
    void setupEnded();
    void exitRequested();

private:
    QCoro::Task<Check> _fetchOffer();
    void _finishCheck();
    void _onDownloadProgress(qint64 received, qint64 total);
    void _setDownloadState(int state);

    UpgradeService& _service;
    std::optional<int> _mandatoryUpgrade;
    std::optional<QString> _downloadLink;
    std::optional<QString> _appName;
    std::optional<QString> _releaseDate;
    std::optional<QString> _versionNumber;
    QString _offerText;
    std::optional<QString> _downloadFolder;
    Opener _opener;
    int _handOverWaitMs = 3000;

    bool _checking = false;
    int _checks = 0;
    int _downloadState = idle;
    double _fraction = 0;
    double _percentage = 0;
    qint64 _received = 0;
    qint64 _total = -1;
    QString _savePath;
    std::shared_ptr<CancelToken> _token;
    // The running download was stopped for its size; the retry is already asked for.
    bool _sizeRefused = false;
    bool _settingUp = false;
};
