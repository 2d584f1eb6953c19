/*
 * Both start empty; navigatorKey clears itself once its navigator is destroyed.
 */
#include "application.h"

#include "ui/kit/navigator.h"

Router* Application::router = nullptr;
QPointer<Navigator> Application::navigatorKey;
