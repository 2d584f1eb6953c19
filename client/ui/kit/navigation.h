// The navigation of the main application: the route table and the navigator its pages open on. Each go* operation
// builds its screen from the routes, opens it on top of the navigator and completes when that screen is closed
// again; before the main application has attached its navigator they do nothing. `context` is the asking screen.
// The shell owns the one of the program (tests their own); it outlives every screen. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>

#include "ui/kit/navigator.h"

class QWidget;
class Router;

class Navigation {
public:
    explicit Navigation(const Router& routes) : _routes(routes) {}
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // The navigator the pages open on; the main application attaches its own.
    void attach(Navigator& navigator);
    Navigator* navigator() const { return _navigator; }
    // The page of a route, built by the route table; null when no route matches or the route cannot build it.
    QWidget* build(const QString& pathWithQuery) const;

    QCoro::Task<> goLogin(QWidget* context);
    QCoro::Task<> goRegister(QWidget* context);
    QCoro::Task<> goResetPass(QWidget* context);
    QCoro::Task<> goUserCenter(QWidget* context);
    QCoro::Task<> goPlan(QWidget* context);
    QCoro::Task<> goFeedback(QWidget* context);
    QCoro::Task<> goMyDevice(QWidget* context);
    QCoro::Task<> goMyOrder(QWidget* context);
    QCoro::Task<> goMyCoupon(QWidget* context);
    QCoro::Task<> goSetting(QWidget* context);
    QCoro::Task<> goAbout(QWidget* context);
    QCoro::Task<> goAntiLost(QWidget* context);
    QCoro::Task<> goHelp(QWidget* context, QString url);
    QCoro::Task<> goFreeUse(QWidget* context, QString url);
    QCoro::Task<> goWebView(QWidget* context, QString titleName, QString url);
    // Not a route: a sheet rising from the bottom over the window with the web page titled "热门网址".
    QCoro::Task<> goHomeWeb(QWidget* context, QString url);

    // Closes the page that holds `context` when it is the top page of the navigator.
    static void pop(QWidget* context);

    // A route parameter: the text as a JSON string, then percent-encoded as a URI component.
    static QString encodeParam(const QString& text);
    static QString webViewPath(const QString& titleName, const QString& url);

    // The height of the hot-sites sheet as a fraction of the window.
    static constexpr double homeWebSheetHeight = 0.9;

private:
    QCoro::Task<> _open(QString pathWithQuery, Navigator::Transition transition);

    const Router& _routes;
    QPointer<Navigator> _navigator;
};
