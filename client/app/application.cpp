/*
 * Static storage for the shared router and navigator; both start unset.
 */
#include "application.h"

#include "app/navigator.h"

Router* Application::router = nullptr;
QPointer<Navigator> Application::navigatorKey;
