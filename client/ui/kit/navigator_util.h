// The navigation operations of the main application. Each opens its screen on top of the navigator of
// Application::navigatorKey and completes when that screen is closed again; before the route table exists they
// do nothing. `context` is the asking screen. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include "ui/kit/navigator.h"

class QWidget;

class NavigatorUtil {
public:
    static QCoro::Task<> goLogin(QWidget* context);
    static QCoro::Task<> goRegister(QWidget* context);
    static QCoro::Task<> goResetPass(QWidget* context);
    static QCoro::Task<> goUserCenter(QWidget* context);
    static QCoro::Task<> goPlan(QWidget* context);
    static QCoro::Task<> goFeedback(QWidget* context);
    static QCoro::Task<> goMyDevice(QWidget* context);
    static QCoro::Task<> goMyOrder(QWidget* context);
    static QCoro::Task<> goMyCoupon(QWidget* context);
    static QCoro::Task<> goSetting(QWidget* context);
    static QCoro::Task<> goAbout(QWidget* context);
    static QCoro::Task<> goAntiLost(QWidget* context);
    static QCoro::Task<> goHelp(QWidget* context, QString url);
    static QCoro::Task<> goFreeUse(QWidget* context, QString url);
    static QCoro::Task<> goWebView(QWidget* context, QString titleName, QString url);
    // Not a route: a sheet rising from the bottom over the window with the web page titled "热门网址".
    static QCoro::Task<> goHomeWeb(QWidget* context, QString url);

    // Closes the page that holds `context` when it is the top page of the navigator.
    static void pop(QWidget* context);

    // A route parameter: the text as a JSON string, then percent-encoded as a URI component.
    static QString encodeParam(const QString& text);
    static QString webViewPath(const QString& titleName, const QString& url);

    // The height of the hot-sites sheet as a fraction of the window.
    static constexpr double homeWebSheetHeight = 0.9;

private:
    static QCoro::Task<> _open(QString pathWithQuery, Navigator::Transition transition);
};
