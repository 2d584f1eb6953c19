// The end of the user's session, however it comes: logoff, shutdown or restart (the session manager's request, which
// Qt turns into commitDataRequest; on Windows WM_QUERYENDSESSION), and on Linux the SIGTERM that systemd and the
// session send to the programs they end (SIGHUP and SIGINT too). ending() is emitted on the UI thread, once; the
// program must then stop its engine, so that the system proxy is put back, before the process is gone.
#pragma once

#include <QObject>

class QSocketNotifier;

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    void ending();

private:
    void _end();

    QSocketNotifier* _signals = nullptr;
    bool _ended = false;
};
