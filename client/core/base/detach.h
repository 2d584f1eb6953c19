// Starting a task without awaiting it. A QCoro task that nobody awaits swallows its exception; `detach` runs it to
// its end and logs a failure with `what`, so that nothing fails silently. UI thread only.
#pragma once

#include <exception>

#include <qcoro/qcorotask.h>

#include <QtGlobal>

namespace detail {

inline QCoro::Task<> runLogged(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning("%s failed: %s", what, error.what());
    } catch (...) {
        qWarning("%s failed", what);
    }
}

} // namespace detail

// Runs `task` on its own; `what` (a string literal) names it in the log when it fails.
inline void detach(QCoro::Task<> task, const char* what) {
    detail::runLogged(std::move(task), what);
}

// The same for a task with a result, which is dropped.
template <typename T> void detach(QCoro::Task<T> task, const char* what) {
    detach(
        [](QCoro::Task<T> inner) -> QCoro::Task<> {
            co_await std::move(inner);
        }(std::move(task)),
        what);
}
