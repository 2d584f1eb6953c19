// The binding to the native proxy engine: loads the library by file name from the executable's folder and calls
// its two C entry points, always with runtime id 666. start() blocks and belongs on the connection worker; stop()
// is called from the UI thread. Loading is thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include "app/errors.h"

// The engine library or one of its entry points is missing.
class EngineLoadError : public AppError {
public:
    using AppError::AppError;
};

class CoreBinding {
public:
    static constexpr quint16 runtimeId = 666;

    // The engine beside the executable: veskel.dll on Windows, libveskel.so elsewhere.
    static CoreBinding& instance();
    static QString defaultLibraryPath();

    explicit CoreBinding(const QString& libraryPath);

    // Loads the library and resolves both entry points (once); throws EngineLoadError saying what is missing.
    void load();
    bool isLoaded();

    // Runs the engine with this configuration text until stop(); returns the engine's result code.
    qint64 start(const QByteArray& configText);
    // Makes a running start() return; does nothing when none runs.
    bool stop();

private:
    using StartFunction = int64_t (*)(uint16_t, const char*);
    using StopFunction = uint8_t (*)(uint16_t);

    std::mutex _loadMutex;
    QLibrary _library;
    StartFunction _start = nullptr;
    StopFunction _stop = nullptr;
};
