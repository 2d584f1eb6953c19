// The two process-wide values of the main application: the route table and the navigator of the main window.
#pragma once

#include <QPointer>

class Navigator;
class Router;

struct Application {
    // Built once by MyApp before the first frame.
    static Router* router;
    // The navigator of the running main application; null before SailApp exists.
    static QPointer<Navigator> navigatorKey;
};
