// The desktop entries of the XDG data folders: "<folder>/applications/**/*.desktop", the first folder that holds
// an id winning, as the desktop menus do.
#include "installed_apps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include "core/platform/desktop_entry.h"
#include "core/platform/desktop_exec.h"

namespace platform {

namespace {

constexpr qint64 maxIconBytes = 256 * 1024;
// Far beyond any real desktop entry.
constexpr qint64 maxEntryBytes = 256 * 1024;

// The bytes of `path` when it is a regular file of at most `maxBytes`; nothing otherwise. Only what the descriptor
// itself says counts (a name can be swapped for a device or a FIFO after the folder was listed): the open does not
// wait (a FIFO without a writer would block it), a device, FIFO or socket is never read, and no more than
// `maxBytes` + 1 bytes are ever taken, whatever size the file claims.
std::optional<std::string> readRegularFile(const QString& path, qint64 maxBytes) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes) {
        return std::nullopt;
    }
    std::string bytes(std::size_t(maxBytes) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += std::size_t(got);
    }
    if (filled > std::size_t(maxBytes)) {
        return std::nullopt; // it grew past the limit since fstat
    }
    bytes.resize(filled);
    return bytes;
}

// The entry of `path`; one that is not a regular file of at most maxEntryBytes reads as empty (not shown).
DesktopEntry readEntry(const QString& path) {
    const std::optional<std::string> text = readRegularFile(path, maxEntryBytes);
    return text ? parseDesktopEntry(*text) : DesktopEntry();
}

// An icon name from the theme's usual places, or an absolute path (read with readRegularFile, like the entries).
QString iconFile(const QString& icon, const QStringList& dataFolders) {
    if (icon.isEmpty()) {
        return {};
    }
    if (QFileInfo(icon).isAbsolute()) {
        return QFileInfo::exists(icon) ? icon : QString();
    }
    static const char* const sizes[] = {"48x48", "64x64", "128x128", "32x32", "256x256", "scalable"};
    for (const QString& folder : dataFolders) {
        for (const char* size : sizes) {
            for (const char* suffix : {".png", ".svg"}) {
                const QString path = folder + QStringLiteral("/icons/hicolor/") + QLatin1String(size) +
                                     QStringLiteral("/apps/") + icon + QLatin1String(suffix);
                if (QFileInfo::exists(path)) {
                    return path;
                }
            }
        }
        for (const char* suffix : {".png", ".svg", ".xpm"}) {
            const QString path = folder + QStringLiteral("/pixmaps/") + icon + QLatin1String(suffix);
            if (QFileInfo::exists(path)) {
                return path;
            }
        }
    }
    return {};
}

} // namespace

std::vector<InstalledApp> installedApps() {
    const QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (dataFolders.isEmpty()) {
        throw std::runtime_error("no XDG data folders");
    }
    const QStringList pathFolders = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    std::map<QString, InstalledApp> byId;
    for (const QString& folder : dataFolders) {
        const QString applications = folder + QStringLiteral("/applications");
        QDirIterator entries(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // The desktop-file id: the path below "applications", "/" written as "-", without ".desktop".
            QString id = QDir(applications).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(u'/', u'-');
            if (byId.count(id) != 0) {
                continue;
            }
            const DesktopEntry entry = readEntry(path);
            if (!entry.shown) {
                byId[id] = {}; // a hidden entry also hides the same id further down
                continue;
            }
            std::vector<std::string> executables;
            for (const QString& file : desktopEntryExecutables(entry.exec, entry.tryExec, pathFolders)) {
                executables.push_back(file.toStdString());
            }
            byId[id] = {entry.name.toStdString(), id.toStdString(),
                        readRegularFile(iconFile(entry.icon, dataFolders), maxIconBytes).value_or(std::string()),
                        std::move(executables)};
        }
    }
    std::vector<InstalledApp> apps;
    for (auto& [id, app] : byId) {
        if (!app.name.empty()) {
            apps.push_back(std::move(app));
        }
    }
    std::stable_sort(apps.begin(), apps.end(),
                     [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
    return apps;
}

} // namespace platform
