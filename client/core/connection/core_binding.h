// The binding to the native proxy engine: loads the library by file name from the executable's folder and calls
// its C entry points (proxy_start and proxy_stop, and proxy_repair and proxy_traffic where the engine has them),
// always with runtime id 666. start() blocks and belongs on the connection worker; stop() and traffic() are called
// from the UI thread. Loading is thread-safe. AppContext owns the program's one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include "core/connection/traffic_rate.h"
#include "core/base/errors.h"
#include "veskel/veskel.h"

// The engine library or one of its entry points is missing.
class EngineLoadError : public AppError {
public:
    using AppError::AppError;
};

class CoreBinding {
public:
    static constexpr quint16 runtimeId = 666;

    // The engine beside the executable: veskel.dll on Windows, libveskel.so elsewhere.
    static QString defaultLibraryPath();

    explicit CoreBinding(const QString& libraryPath);

    // Loads the library and resolves both required entry points (once); throws EngineLoadError saying what is
    // missing. proxy_repair is optional.
    void load();
    bool isLoaded();

    // Runs the engine with this configuration text until stop(); returns the engine's result code.
    qint64 start(const QByteArray& configText);
    // Makes a running start() return; does nothing when none runs.
    bool stop();
    // Puts back the system proxy settings a killed run of the engine left behind. Returns the engine's result, or
    // nothing when the engine cannot be loaded or has no proxy_repair (not an error: start() reports a missing
    // engine).
    std::optional<int> repair();
    // The running engine's byte counters; nothing when no engine serves (none started, stopped, or not listening
    // yet), or when the engine cannot be loaded or has no proxy_traffic.
    std::optional<TrafficCounters> traffic();

private:
    using StartFunction = veskel_proxy_start*;
    using StopFunction = veskel_proxy_stop*;
    using RepairFunction = veskel_proxy_repair*;
    using TrafficFunction = veskel_proxy_traffic*;

    std::mutex _loadMutex;
    QLibrary _library;
    StartFunction _start = nullptr;
    StopFunction _stop = nullptr;
    RepairFunction _repair = nullptr;
    TrafficFunction _traffic = nullptr;
};
