// Keeps one running client per user: a second start hands over to the first (which brings its window forward)
// and ends, so that two engines never compete for the same port. The lock (and on Unix the hand-over socket) lives
// in a folder only the user can write to, so that another user cannot stop the client from starting.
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
    // The user's runtime folder (XDG_RUNTIME_DIR) when Qt finds it sound (the user's own, 0700); otherwise a 0700
    // folder in the user's own data folder. Empty when neither can be had.
    static QString folder();

    // True when this process is the first (or no folder of the user's was found); it then listens for later starts.
    bool claim();
    // Asks the running instance to come forward; false when none answered.
    bool notifyRunning();

signals:
    void activationRequested();

private:
    // What the hand-over listens on: a socket in the folder on Unix, a pipe of the key's name on Windows.
    QString _serverName() const;

    QString _key;
    QString _folder;
    // Null without a folder of the user's: then every instance claims, unguarded.
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
};
