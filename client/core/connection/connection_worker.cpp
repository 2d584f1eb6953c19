/*
 * The two ends of the hand-shake run from different threads and lock one mutex each. The worker's
 * inbox takes at most one configuration text and then closes. The controller port relays the inbox
 * and the engine's end to its own thread through queued calls. It also records abandonment, so
 * that an inbox arriving late is closed at once.
 */
#include "connection_worker.h"

void WorkerInbox::send(QByteArray text) {
    {
        std::lock_guard lock(_mutex);
        // A second text, or one after close(), is dropped: the worker only ever sees the first.
        if (_closed || _message) {
            return;
        }
        _message = std::move(text);
    }
    _arrived.notify_one();
}

void WorkerInbox::close() {
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _arrived.notify_one();
}

std::optional<QByteArray> WorkerInbox::receive() {
    std::unique_lock lock(_mutex);
    _arrived.wait(lock, [this] { return _closed || _message.has_value(); });
    // Receiving closes the inbox, so a send that comes later is dropped; closed with no message
    // gives nullopt.
    _closed = true;
    return std::exchange(_message, std::nullopt);
}

void ControllerPort::postInbox(std::shared_ptr<WorkerInbox> inbox) {
    {
        std::lock_guard lock(_mutex);
        _inbox = inbox;
        // abandon() came before the inbox existed: closing it here keeps the worker's receive()
        // from blocking forever.
        if (_abandoned) {
            inbox->close();
        }
    }
    // Queued, so the signal is emitted on the port's own thread, not the worker's.
    QMetaObject::invokeMethod(
        this, [this, inbox] { emit inboxArrived(inbox); }, Qt::QueuedConnection);
}

void ControllerPort::postEngineReturned(qint64 result) {
    {
        std::lock_guard lock(_mutex);
        _finished = true;
    }
    // Wakes every waitFinished() caller blocked on `_finished`.
    _finishedChanged.notify_all();
    QMetaObject::invokeMethod(
        this, [this, result] { emit engineReturned(result); }, Qt::QueuedConnection);
}

void ControllerPort::abandon() {
    std::shared_ptr<WorkerInbox> inbox;
    {
        std::lock_guard lock(_mutex);
        _abandoned = true;
        // The inbox is copied under the lock and closed after releasing it.
        inbox = _inbox;
    }
    if (inbox) {
        inbox->close();
    }
}

bool ControllerPort::abandoned() {
    std::lock_guard lock(_mutex);
    return _abandoned;
}

bool ControllerPort::waitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _finishedChanged.wait_for(lock, timeout, [this] { return _finished; });
}
