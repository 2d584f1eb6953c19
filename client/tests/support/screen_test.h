// The set-up every screen test shares; derive the test class from it. Before each test, a fresh program context
// (AppContext) on a temporary folder, with the program's routes over it: an empty preference store with the
// privacy agreement accepted, new models, and the service's address on a port nobody answers (a test that talks to
// the service starts a LocalService on this context, which points the address at it); after each test, no loading
// overlay and no closed page left to delete. A test class with more to do defines its own
// initTestCase()/init()/cleanup() and calls these first.
#pragma once

#include <memory>

#include <QObject>
#include <QTemporaryDir>

#include "core/app_context.h"
#include "ui/kit/navigation.h"
#include "ui/kit/router.h"
#include "ui/kit/screen_context.h"

class SharedPreferencesUtil;

namespace screentest {

// Removes the loading overlay of every window, so that none outlives its test.
void dismissEveryLoadingOverlay();

class ScreenTest : public QObject {
    Q_OBJECT

public:
    ~ScreenTest() override;

protected:
    // The program's context of the running test; what the test's services and helpers are given.
    AppContext& app() { return _program->app; }
    // What the test's screens are built with: the context above and a navigation over the program's routes.
    ScreenContext& screens() { return _program->screens; }
    // The program's route table.
    const Router& routes() { return _program->routes; }
    // The pauses of every program started from now on; screens().timings changes only the running one's.
    ScreenTimings& timings() { return _timings; }
    SharedPreferencesUtil& preferences();
    // A new start of the program on the same folder: the store written out, then a new context with new models and
    // the API base address kept. Every window of the previous start must be gone.
    void restart();

protected slots:
    void initTestCase();
    void init();
    void cleanup();

private:
    void _open(const QString& apiBase);

    // A start of the program: its context, and its routes and navigation built over it.
    struct Program {
        Program(const QString& folder, const QString& apiBase, const ScreenTimings& timings);
        AppContext app;
        Router routes;
        Navigation navigation{routes};
        ScreenContext screens;
    };

    // The previous test's program goes at the next init(), once that test's windows are gone.
    ScreenTimings _timings;
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<Program> _program;
};

} // namespace screentest
