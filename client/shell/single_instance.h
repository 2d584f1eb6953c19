// Keeps one running client per user: a second start hands over to the first (which brings its window forward)
// and ends, so that two engines never compete for the same port. The lock can never outlive its process, so that
// a killed run never blocks the next start: on Windows it is a named mutex of the user's session, which the system
// drops with the process's last handle; on Unix a lock file (and the hand-over socket) in a folder only the user
// can write to, so that another user cannot stop the client from starting.
#pragma once

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance; the default is per user.
    explicit SingleInstance(const QString& key = defaultKey(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultKey();
    // Unix: the user's runtime folder (XDG_RUNTIME_DIR) when Qt finds it sound (the user's own, 0700); otherwise a
    // 0700 folder in the user's own data folder, or below the account's home when that is not the user's own (HOME
    // unset, or planted by another user). Empty when none can be had. Windows: empty (the lock is a named mutex).
    static QString folder();

    // True when this process is the first (or no folder of the user's was found); it then listens for later starts.
    bool claim();
    // Asks the running instance to come forward; false when none received the request.
    bool notifyRunning();

    // The command-line option that makes a start ask the running instance to end, and its exit codes.
    static constexpr char exitOption[] = "--exit";
    enum class ExitAnswer { ended = 0, noneRunning = 1, stillRunning = 2 };
    // Asks the running instance to end as at "退出" (the installer does, before it replaces the program's files) and
    // waits up to `waitMs` until it has ended. Not for a process that has claimed.
    ExitAnswer askRunningToExit(int waitMs);

signals:
    void activationRequested();
    void exitRequested();

private:
    // Takes the lock; false when another process holds it.
    bool _lockOnce();
    void _unlock();
    // Writes one request line to the running instance; true once it has read it (it then closes the connection).
    bool _tellRunning(const char* line);
    // What the hand-over listens on: a socket in the folder on Unix, a pipe of the key's name on Windows.
    QString _serverName() const;

    QString _key;
    QString _folder;
#ifdef Q_OS_WIN
    // The named mutex's handle once claimed (a HANDLE); closed by the system with the process.
    void* _mutex = nullptr;
#else
    // Null without a folder of the user's: then every instance claims, unguarded.
    std::unique_ptr<QLockFile> _lock;
#endif
    std::unique_ptr<QLocalServer> _server;
};
