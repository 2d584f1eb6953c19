/*
 * Builds a fresh program for each screen test and takes it down afterwards. init() makes a new
 * temporary folder and a Program that points at a port nobody answers. restart() rebuilds the
 * Program on the same folder and keeps the API base address. cleanup() removes loading overlays
 * and runs pending deletions. The Program sits in a unique_ptr, so each rebuild destroys the
 * previous one before making the next.
 */
#include "screen_test.h"

#include <QApplication>

#include <QCoreApplication>
#include <QEvent>
#include <QtTest>

#include "core/api/http_util.h"
#include "core/connection/core_binding.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "shell/routers.h"
#include "support/await.h"
#include "ui/kit/loading_view.h"

namespace screentest {

void dismissEveryLoadingOverlay() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        LoadingView::dismiss(window);
    }
}

// The screen context takes references to the context and the navigation. The route table behind
// that navigation is filled only in the body, by configureRoutes.
ScreenTest::Program::Program(const QString& folder, const QString& apiBase, const ScreenTimings& timings)
    : app(folder, DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath()), screens{app, navigation,
                                                                                                timings} {
    app.http().setApiBase(apiBase);
    Routers::configureRoutes(routes, screens);
}

ScreenTest::~ScreenTest() {
    _program.reset();
}

SharedPreferencesUtil& ScreenTest::preferences() {
    return app().preferences();
}

void ScreenTest::initTestCase() {}

void ScreenTest::_open(const QString& apiBase) {
    _program = std::make_unique<Program>(_folder->path(), apiBase, _timings);
}

void ScreenTest::restart() {
    const QString apiBase = app().http().apiBase();
    // Pages already scheduled for deletion are deleted now, while the context they were built on
    // still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The store is written out so that the next Program, opened on the same folder, reads what
    // this one held.
    QVERIFY(app().preferences().flush());
    _program.reset();
    _open(apiBase);
}

void ScreenTest::init() {
    // The old Program is destroyed before its folder is replaced, because its context lives on
    // that folder.
    _program.reset();
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    _open(QStringLiteral("https://127.0.0.1:1"));
    preferences().clear();
    preferences().setBool(QString(PrefKeys::privateState), true);
}

void ScreenTest::cleanup() {
    dismissEveryLoadingOverlay();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace screentest
