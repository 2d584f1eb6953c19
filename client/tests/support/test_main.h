// A QtTest main that first points the user's folders at a fresh temporary folder, so that the preference store,
// the token key file and the single-instance lock of a test never touch the developer's own, and the keyring is
// not asked (the token key then lives in an owner-only file, as on a machine without a keyring).
#pragma once

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace testsupport {

inline void isolateUserFolders(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("TMPDIR", home.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// QCoro::waitFor that also hands back an exception thrown by the task (QCoro 0.8's own waitFor never returns then).
template <typename T> T waitFor(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto guarded = [&]() -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> result = QCoro::waitFor(guarded());
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

} // namespace testsupport

#define QUORINE_TEST_MAIN(TestClass)                                                                                \
    int main(int argc, char* argv[]) {                                                                             \
        QTemporaryDir home;                                                                                        \
        testsupport::isolateUserFolders(home);                                                                     \
        QApplication app(argc, argv);                                                                              \
        QApplication::setApplicationName(QStringLiteral("Quorine"));                                               \
        TestClass test;                                                                                            \
        return QTest::qExec(&test, argc, argv);                                                                    \
    }
