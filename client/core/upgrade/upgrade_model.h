// The state of the upgrade check: what the service offers. Also the program's hand-over points for the installer
// (where it is saved, what opens it, the exit after it), which tests replace. Shared through the model registry;
// UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QString>

#include "core/base_model.h"

class HttpUtil;

class UpgradeModel : public BaseModel {
    Q_OBJECT
public:
    // Values of mandatoryUpgrade.
    enum Mandatory : int { required = 1, upToDate = 2, available = 3 };
    // Opens a file with the system's default handler; false when that failed.
    using Opener = std::function<bool(const QString& path)>;

    // The process-wide API client.
    explicit UpgradeModel(QObject* parent = nullptr);
    UpgradeModel(HttpUtil& http, QObject* parent = nullptr);

    // Asks the service whether a newer version exists; fills the fields and notifies. Throws when the call fails.
    QCoro::Task<bool> getUpgradeInfo();

    std::optional<int> mandatoryUpgrade() const { return _mandatoryUpgrade; }
    std::optional<QString> downloadLink() const { return _downloadLink; }
    std::optional<QString> appName() const { return _appName; }
    std::optional<QString> releaseDate() const { return _releaseDate; }
    std::optional<QString> versionNumber() const { return _versionNumber; }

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

    // A screen asks the power panel to run the upgrade check now (the about page's version row).
    void requestCheck() { emit checkRequested(); }
    // The upgrade needs the program to end: a refused required update, or the installer handed over.
    void requestExit() { emit exitRequested(); }

signals:
    void checkRequested();
    void exitRequested();

private:
    HttpUtil& _http;
    std::optional<int> _mandatoryUpgrade;
    std::optional<QString> _downloadLink;
    std::optional<QString> _appName;
    std::optional<QString> _releaseDate;
    std::optional<QString> _versionNumber;
    std::optional<QString> _downloadFolder;
    Opener _opener;
    int _handOverWaitMs = 3000;
};
