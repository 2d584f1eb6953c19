/*
 * Builds the main application widget: a navigator filling it, attached to the navigation before
 * route "/" is built, so the home page can be pushed onto it.
 */
#include "sail_app.h"

#include "ui/kit/navigation.h"
#include "ui/kit/navigator.h"

#include <QVBoxLayout>

SailApp::SailApp(Navigation& navigation, QWidget* parent) : QWidget(parent), _navigator(new Navigator(this)) {
    setObjectName(QStringLiteral("SailApp"));
    setWindowTitle(QStringLiteral("Quorine"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    navigation.attach(*_navigator);
    if (QWidget* home = navigation.build(QStringLiteral("/"))) {
        // When route "/" builds nothing, the navigator starts empty.
        _navigator->push(home);
    }
}
