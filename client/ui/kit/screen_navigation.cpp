#include "screen_navigation.h"

#include <QWidget>

#include "ui/kit/navigator_util.h"

QCoro::Task<> ScreenNavigation::goLogin(QObject* context) {
    return NavigatorUtil::goLogin(qobject_cast<QWidget*>(context));
}

QCoro::Task<> ScreenNavigation::goUserCenter(QObject* context) {
    return NavigatorUtil::goUserCenter(qobject_cast<QWidget*>(context));
}

QCoro::Task<> ScreenNavigation::goPlan(QObject* context) {
    return NavigatorUtil::goPlan(qobject_cast<QWidget*>(context));
}
