#include "sail_app.h"

#include "ui/kit/application.h"
#include "ui/kit/navigator.h"
#include "ui/kit/router.h"

#include <QVBoxLayout>

SailApp::SailApp(QWidget* parent) : QWidget(parent), _navigator(new Navigator(this)) {
    setObjectName(QStringLiteral("SailApp"));
    setWindowTitle(QStringLiteral("Quorine"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    Application::navigatorKey = _navigator;
    if (Application::router != nullptr) {
        if (QWidget* home = Application::router->build(QStringLiteral("/"))) {
            _navigator->push(home);
        }
    }
}
