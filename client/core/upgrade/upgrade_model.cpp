/*
 * Runs the upgrade as a state machine driven by the screens. check calls _fetchOffer, which calls
 * getUpgradeInfo to fill the offer fields and then asks for a prompt. download fetches the
 * installer under a fresh cancel token, and install verifies it and hands it to the opener.
 * _downloadState changes only through _setDownloadState, so each change emits downloadChanged.
 * _checking and _settingUp stop re-entry, and _token marks the current download. Each coroutine
 * holds a QPointer and stops after an await when the model is gone.
 */
#include "upgrade_model.h"

#include <chrono>
#include <exception>

#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include "core/base/deployment_settings.h"
#include "core/upgrade/installer.h"

UpgradeModel::UpgradeModel(UpgradeService& service, QObject* parent) : BaseModel(parent), _service(service) {}

UpgradeModel::~UpgradeModel() = default;

QCoro::Task<bool> UpgradeModel::getUpgradeInfo() {
    QPointer<UpgradeModel> self(this);
    const UpgradeOffer offer = co_await _service.offer();
    if (!self) {
        co_return false;
    }
    // The mandatory value is stored even without a release. Without one, the earlier release
    // fields are kept and no listeners are notified.
    _mandatoryUpgrade = offer.mandatoryUpgrade;
    if (!offer.release) {
        co_return true;
    }
    _downloadLink = offer.release->downloadLink;
    _appName = offer.release->appName;
    _releaseDate = offer.release->releaseDate;
    _versionNumber = offer.release->versionNumber;
    notifyListeners();
    co_return true;
}

QCoro::Task<UpgradeModel::Check> UpgradeModel::check() {
    // A check that is already running is not counted and emits nothing.
    if (_checking) {
        co_return Check::busy;
    }
    // With an installer running or ready, no service call is made, but the check is still counted
    // and checked is emitted.
    if (_downloadState == downloading || _downloadState == downloaded) {
        const Check found = _downloadState == downloading ? Check::downloading : Check::downloaded;
        _finishCheck();
        co_return found;
    }
    QPointer<UpgradeModel> self(this);
    _checking = true;
    Check found = Check::busy;
    // The failure is held so that _checking is reset and the check counted before it is rethrown.
    std::exception_ptr failure;
    try {
        found = co_await _fetchOffer();
    } catch (...) {
        failure = std::current_exception();
    }
    // With the model destroyed, nothing is reset or emitted.
    if (!self) {
        co_return Check::busy;
    }
    _checking = false;
    _finishCheck();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return found;
}

QCoro::Task<UpgradeModel::Check> UpgradeModel::_fetchOffer() {
    QPointer<UpgradeModel> self(this);
    co_await getUpgradeInfo();
    if (!self) {
        co_return Check::busy;
    }
    // A missing mandatory value reads as 0 and is compared like any other.
    const int mandatory = _mandatoryUpgrade.value_or(0);
    if (mandatory == upToDate) {
        co_return Check::upToDate;
    }
    const std::optional<QString> name = Installer::fileName(_downloadLink.value_or(QString()));
    // A message needs both a usable name and a release date that contains a space.
    const std::optional<QString> message = name ? Installer::offerMessage(*this, *name) : std::nullopt;
    const bool hasFolder = !downloadFolder().isEmpty() && QFileInfo(downloadFolder()).isDir();
    if (!message || !hasFolder) {
        qWarning("upgrade: the offer cannot be used (address, release date or Downloads folder)");
        co_return Check::unusable;
    }
    // The offer text is kept even when the value asks for no dialog.
    _offerText = *message;
    // Any other value names no dialog: the offer is kept, nothing is asked.
    if (mandatory == required || mandatory == available) {
        emit prompted(mandatory == required ? Prompt::requiredOffer : Prompt::optionalOffer);
    }
    co_return Check::offered;
}

void UpgradeModel::_finishCheck() {
    ++_checks;
    emit checked();
}

void UpgradeModel::decline(Prompt prompt) {
    if (prompt == Prompt::requiredOffer) {
        requestExit();
    } else {
        _setDownloadState(idle);
    }
}

QCoro::Task<> UpgradeModel::download() {
    QPointer<UpgradeModel> self(this);
    // Only a running download blocks a new one; from downloaded or failed, a new download starts.
    if (_downloadState == downloading) {
        co_return;
    }
    // The new token replaces any earlier one, so progress and the end of an older download no
    // longer match it and are ignored.
    auto token = std::make_shared<CancelToken>();
    _token = token;
    _sizeRefused = false;
    _fraction = 0;
    _percentage = 0;
    _received = 0;
    // A total of -1 means no size has been reported yet.
    _total = -1;
    emit noticed(Notice::downloadStarting);
    const QString link = _downloadLink.value_or(QString());
    const std::optional<QString> name = Installer::fileName(link);
    const std::optional<QString> destination =
        name ? Installer::freeDestination(downloadFolder(), *name) : std::nullopt;
    // This failure leaves _savePath unchanged and never enters downloading.
    if (!destination) {
        qWarning("upgrade: no download address or no free file name in the Downloads folder");
        _setDownloadState(failed);
        emit noticed(Notice::downloadFailed);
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
    const DownloadProgress onProgress = [this, self, token](qint64 received, qint64 total) {
        if (self && _token == token && !token->isCancelled()) {
            _onDownloadProgress(received, total);
        }
    };
    try {
        co_await _service.download(link, _savePath, token, onProgress);
    } catch (const DownloadCancelledError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        qWarning("upgrade: download failed: %s", error.what());
        failedWithError = true;
    }
    // A destroyed model, or a newer download holding the token, drops this download's end with no
    // signal.
    if (!self || _token != token) {
        co_return;
    }
    _token.reset();
    if (cancelled) {
        // Stopped for its size: failed, and the retry is already asked for.
        if (!_sizeRefused) {
            _setDownloadState(idle);
        }
    } else if (failedWithError || _total < minInstallerSize || _received != _total) {
        if (!failedWithError) {
            // Complete by the transfer but not by the size announced: not the installer that was offered.
            QFile::remove(_savePath);
        }
        _setDownloadState(failed);
        emit noticed(Notice::downloadFailed);
    } else {
        _fraction = 1;
        _percentage = 100;
        _setDownloadState(downloaded);
    }
    emit downloadEnded(_downloadState);
}

void UpgradeModel::_onDownloadProgress(qint64 received, qint64 total) {
    if (_sizeRefused) {
        return;
    }
    // An unknown or tiny total, anything below 1025, refuses the file. Once download() sees the
    // cancel, _sizeRefused keeps the state failed instead of idle.
    if (total < minInstallerSize) {
        _sizeRefused = true;
        _token->cancel();
        _setDownloadState(failed);
        emit prompted(Prompt::downloadRetry);
        return;
    }
    _received = received;
    _total = total;
    // The total is at least 1025 here, so there is no division by zero; 512 of 2048 gives 0.25 and
    // 25.
    _fraction = double(received) / double(total);
    _percentage = _fraction * 100;
    // The file is complete only once it is closed and in place: downloaded is set when the download ends.
    _setDownloadState(downloading);
}

void UpgradeModel::cancelDownload() {
    // With no token or no running download, this does nothing.
    if (_downloadState == downloading && _token) {
        _token->cancel();
    }
}

QCoro::Task<> UpgradeModel::install() {
    QPointer<UpgradeModel> self(this);
    // _settingUp blocks a second install while verification or the hand-over wait runs.
    if (_downloadState != downloaded || _settingUp) {
        co_return;
    }
    _settingUp = true;
    const QString path = _savePath;
    const QString link = _downloadLink.value_or(QString());
    // The state leaves downloaded before verifying, so a repeated install returns at once.
    _setDownloadState(idle);
    const platform::SignatureCheck signature = co_await Installer::verify(_service, path, link, _service.settings());
    if (!self) {
        co_return;
    }
    bool opened = false;
    if (!signature.valid) {
        qWarning("upgrade: the installer is refused: %s", signature.reason.c_str());
        // A refused installer is deleted before the retry is asked for.
        QFile::remove(path);
    } else if (!openInstaller(path)) {
        qWarning("upgrade: the installer could not be opened");
    } else {
        opened = true;
        emit installerOpened();
        const std::chrono::milliseconds handOverWait(_handOverWaitMs);
        // The wait gives the installer time to start before the exit is requested.
        co_await QCoro::sleepFor(handOverWait);
        if (!self) {
            co_return;
        }
    }
    _settingUp = false;
    if (opened) {
        requestExit();
        co_return;
    }
    _setDownloadState(failed);
    if (!signature.valid) {
        emit prompted(Prompt::signatureRetry);
    } else {
        emit noticed(Notice::installerNotOpened);
    }
    emit setupEnded();
}

void UpgradeModel::_setDownloadState(int state) {
    _downloadState = state;
    // The signal fires on every call, even when the state is unchanged, so progress updates reach
    // the screens.
    emit downloadChanged();
}

QString UpgradeModel::saveFolder() const {
    return _savePath.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(_savePath).absolutePath());
}

QString UpgradeModel::downloadFolder() const {
    // A folder set with setDownloadFolder wins; otherwise the platform's Downloads location, which
    // may be empty.
    return _downloadFolder.value_or(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

bool UpgradeModel::openInstaller(const QString& path) const {
    if (!_opener) {
        qWarning("upgrade: nothing can open the installer");
        return false;
    }
    return _opener(path);
}
