/*
 * Locates the engine library beside the executable, resolves its C entry points once, and forwards
 * each call with the fixed runtime id. proxy_start and proxy_stop are required; proxy_repair and
 * proxy_traffic are optional. A missing engine is reported differently by each call: start and
 * stop throw, while repair and traffic give nothing.
 */
#include "core_binding.h"

#include <QCoreApplication>
#include <QDir>

QString CoreBinding::defaultLibraryPath() {
#ifdef Q_OS_WIN
    const QString fileName = QStringLiteral("veskel.dll");
#else
    const QString fileName = QStringLiteral("libveskel.so");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
}

CoreBinding::CoreBinding(const QString& libraryPath) : _library(libraryPath) {}

void CoreBinding::load() {
    std::lock_guard lock(_loadMutex);
    // Already resolved: nothing to do. The mutex makes concurrent first calls resolve only once.
    if (_start != nullptr && _stop != nullptr) {
        return;
    }
    if (!_library.load()) {
        throw EngineLoadError("engine library not loaded: " + _library.errorString().toStdString());
    }
    _start = reinterpret_cast<StartFunction>(_library.resolve("proxy_start"));
    _stop = reinterpret_cast<StopFunction>(_library.resolve("proxy_stop"));
    // Both pointers are cleared, so a half-resolved library never counts as loaded and the next
    // load() tries again.
    if (_start == nullptr || _stop == nullptr) {
        const char* missing = _start == nullptr ? "proxy_start" : "proxy_stop";
        _start = nullptr;
        _stop = nullptr;
        throw EngineLoadError(std::string("engine entry point missing: ") + missing);
    }
    // Optional entry points: null when the library lacks them, which repair() and traffic() check.
    _repair = reinterpret_cast<RepairFunction>(_library.resolve("proxy_repair"));
    _traffic = reinterpret_cast<TrafficFunction>(_library.resolve("proxy_traffic"));
}

bool CoreBinding::isLoaded() {
    // Turns the load failure into false, so repair() and traffic() give nothing instead of
    // throwing.
    try {
        load();
        return true;
    } catch (const EngineLoadError&) {
        return false;
    }
}

qint64 CoreBinding::start(const QByteArray& configText) {
    load();
    // QByteArray keeps a terminating zero byte after its data.
    return _start(runtimeId, configText.constData());
}

bool CoreBinding::stop() {
    load();
    // Any nonzero answer from proxy_stop counts as true.
    return _stop(runtimeId) != 0;
}

std::optional<int> CoreBinding::repair() {
    if (!isLoaded() || _repair == nullptr) {
        return std::nullopt;
    }
    return _repair(runtimeId);
}

std::optional<TrafficCounters> CoreBinding::traffic() {
    if (!isLoaded() || _traffic == nullptr) {
        return std::nullopt;
    }
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    // Counters come back only when the call answers VESKEL_OK; any other code gives nothing.
    if (_traffic(runtimeId, &received, &sent) != VESKEL_OK) {
        return std::nullopt;
    }
    return TrafficCounters{received, sent};
}
