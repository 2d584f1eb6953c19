// The set-up every screen test shares; derive the test class from it. Before the tests, the program's route table;
// before each test, an empty preference store with the privacy agreement accepted and the service's address on a
// port nobody answers (a test that talks to the service starts a LocalService, which points the address at it);
// after each test, no loading overlay and no closed page left to delete. A test class with more to do defines its own
// initTestCase()/init()/cleanup() and calls these first.
#pragma once

#include <QObject>

#include "ui/kit/router.h"

namespace screentest {

class ScreenTest : public QObject {
    Q_OBJECT

protected:
    // The route table the program's navigation uses during these tests.
    Router& router() { return _router; }

protected slots:
    void initTestCase();
    void init();
    void cleanup();

private:
    Router _router;
};

} // namespace screentest
