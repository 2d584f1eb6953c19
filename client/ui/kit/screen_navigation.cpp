/*
 * Forwards the account model's three navigation requests to the main navigation, turning the
 * QObject context into a widget.
 */
#include "screen_navigation.h"

#include <QWidget>

#include "ui/kit/navigation.h"

QCoro::Task<> ScreenNavigation::goLogin(QObject* context) {
    // qobject_cast gives null when the context is not a widget.
    return _navigation.goLogin(qobject_cast<QWidget*>(context));
}

QCoro::Task<> ScreenNavigation::goUserCenter(QObject* context) {
    return _navigation.goUserCenter(qobject_cast<QWidget*>(context));
}

QCoro::Task<> ScreenNavigation::goPlan(QObject* context) {
    return _navigation.goPlan(qobject_cast<QWidget*>(context));
}
