/*
 * Fills the widget with a Navigator, publishes it as Application::navigatorKey, and pushes the "/"
 * page when a router was set beforehand.
 */
#include "sail_app.h"

#include "app/application.h"
#include "app/navigator.h"
#include "app/router.h"

#include <QVBoxLayout>

SailApp::SailApp(QWidget* parent) : QWidget(parent), _navigator(new Navigator(this)) {
    setObjectName(QStringLiteral("SailApp"));
    setWindowTitle(QStringLiteral("Quorine"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    Application::navigatorKey = _navigator;
    // With no router, or when build returns null, the stack starts empty.
    if (Application::router != nullptr) {
        if (QWidget* home = Application::router->build(QStringLiteral("/"))) {
            _navigator->push(home);
        }
    }
}
