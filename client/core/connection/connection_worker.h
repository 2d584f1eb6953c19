// The two ends of the hand-shake between the connection controller (UI thread) and a connection worker (its own
// thread): the worker hands the controller its inbox, the controller posts the configuration text into it, and the
// worker reports when the engine has returned. They share nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QObject>

// The worker's receiving end: at most one configuration text. Any thread.
class WorkerInbox {
public:
    void send(QByteArray text);
    // No message will come; a waiting receive() returns nullopt.
    void close();
    // Blocks until a message arrives or the inbox is closed.
    std::optional<QByteArray> receive();

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::optional<QByteArray> _message;
    bool _closed = false;
};

// The controller's receiving end. Lives on the UI thread; the post operations may be called from any thread and
// emit there. It also carries what the controller must be able to do without its event loop: give up on the
// worker, and wait for it to end.
class ControllerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void postInbox(std::shared_ptr<WorkerInbox> inbox);
    void postEngineReturned(qint64 result);

    // The controller stops or leaves before the engine may have started: an inbox handed over (even one whose
    // message has not arrived yet) is closed, and the worker starts no engine from now on. Any thread.
    void abandon();
    bool abandoned();
    // Blocks up to `timeout` for the worker to report its end; true when it has. Any thread.
    bool waitFinished(std::chrono::milliseconds timeout);

signals:
    void inboxArrived(std::shared_ptr<WorkerInbox> inbox);
    void engineReturned(qint64 result);

private:
    std::mutex _mutex;
    std::condition_variable _finishedChanged;
    std::shared_ptr<WorkerInbox> _inbox;
    bool _abandoned = false;
    bool _finished = false;
};
