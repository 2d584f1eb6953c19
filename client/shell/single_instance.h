// Keeps one running client per user: a second start hands over to the first (which brings its window forward)
// and ends, so that two engines never compete for the same port.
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

    // True when this process is the first; it then listens for later starts.
    bool claim();
    // Asks the running instance to come forward; false when none answered.
    bool notifyRunning();

signals:
    void activationRequested();

private:
    QString _key;
    QLockFile _lock;
    std::unique_ptr<QLocalServer> _server;
};
