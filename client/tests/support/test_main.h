// A QtTest main that first points the user's folders at a fresh temporary folder, so that the preference store,
// the token key file and the single-instance lock of a test never touch the developer's own, and the keyring is
// not asked (the token key then lives in an owner-only file, as on a machine without a keyring).
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "await.h"

namespace testsupport {

inline void isolateUserFolders(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("TMPDIR", home.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

} // namespace testsupport

#define QUORINE_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char* argv[]) {                                                                                 \
        QTemporaryDir home;                                                                                            \
        testsupport::isolateUserFolders(home);                                                                         \
        /* the web panels share the widgets' OpenGL context; said before the application exists */                     \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setApplicationName(QStringLiteral("Quorine"));                                                   \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
