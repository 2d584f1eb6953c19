// Runs a QCoro task to completion on a nested event loop and hands back its value or rethrows its exception
// (QCoro 0.8's own waitFor never returns when the task throws).
#pragma once

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

namespace detail {

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
    try {
        value = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

// Runs `task` on a nested event loop and returns its value or rethrows its exception.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), value, error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void await(QCoro::Task<> task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}
