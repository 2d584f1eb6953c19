/*
 * Passes one message from the controller to a worker thread and sends the worker's results back.
 * WorkerInbox blocks its reader for a single text or a close. ControllerPort re-emits results as
 * signals through queued calls on the thread that owns it.
 */
#include "connection_worker.h"

void WorkerInbox::send(QByteArray text) {
    {
        std::lock_guard lock(_mutex);
        // A message sent after close, or while one is still waiting, is dropped.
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
    // Receiving closes the inbox, so it yields at most one message.
    _closed = true;
    return std::exchange(_message, std::nullopt);
}

void ControllerPort::postInbox(std::shared_ptr<WorkerInbox> inbox) {
    // The queued call runs the emit on the port's own thread, not the caller's.
    QMetaObject::invokeMethod(
        this, [this, inbox] { emit inboxArrived(inbox); }, Qt::QueuedConnection);
}

void ControllerPort::postEngineReturned(qint64 result) {
    QMetaObject::invokeMethod(
        this, [this, result] { emit engineReturned(result); }, Qt::QueuedConnection);
}
