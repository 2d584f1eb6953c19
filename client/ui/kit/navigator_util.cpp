/*
 * Static navigation operations that look up the route table and navigator in Application::router
 * and Application::navigatorKey on every call rather than holding them. Each route-based go* call
 * builds a path with query, builds the page, pushes it with its slide direction, and completes
 * only when the navigator pops that same page. goHomeWeb shows the page in a bottom sheet over the
 * asking screen and completes when the sheet closes. If either global is missing, the route-based
 * calls return at once; goHomeWeb needs only the router.
 */
#include "navigator_util.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>

#include <QPointer>
#include <QUrl>

#include "ui/kit/application.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/router.h"

namespace {

using Transition = Navigator::Transition;

// The route becomes the path, then "?url=", then the quoted and encoded address.
QString routeWithUrl(QLatin1StringView path, const QString& url) {
    return path + u"?url=" + NavigatorUtil::encodeParam(url);
}

} // namespace

// nlohmann quotes and escapes the UTF-8 text as a JSON string, and the result is percent-encoded
// as UTF-8. For example, a b becomes "a b" and then %22a%20b%22.
QString NavigatorUtil::encodeParam(const QString& text) {
    const std::string json = nlohmann::json(text.toStdString()).dump();
    // encodeURIComponent leaves these marks as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(json), "!*'()"));
}

QString NavigatorUtil::webViewPath(const QString& titleName, const QString& url) {
    return u"/web-view?titleName=" + encodeParam(titleName) + u"&url=" + encodeParam(url);
}

// Both globals are read fresh on every call, so operations started before the router or navigator
// exist simply complete. The navigator sits in a QPointer so that its destruction during the wait
// ends the loop.
QCoro::Task<> NavigatorUtil::_open(QString pathWithQuery, Transition transition) {
    QPointer<Navigator> navigator = Application::navigatorKey;
    if (Application::router == nullptr || navigator.isNull()) {
        co_return;
    }
    QWidget* page = nullptr;
    // A RouteError is logged and ends the operation as if no route matched.
    try {
        page = Application::router->build(pathWithQuery);
    } catch (const RouteError& error) {
        qWarning("navigation: %s", error.what());
        co_return;
    }
    if (page == nullptr) {
        co_return;
    }
    navigator->push(page, transition);
    // Pops of other pages, such as one pushed over this page and closed first, are skipped; only
    // this page's own pop completes the task.
    while (navigator) {
        QWidget* closed = co_await qCoro(navigator.data(), &Navigator::popped);
        if (closed == page) {
            co_return;
        }
    }
}

// The context is unused here; only the path and the slide direction differ, and the plan screen
// alone comes in from the left.
QCoro::Task<> NavigatorUtil::goLogin(QWidget*) {
    return _open(QStringLiteral("/login"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goRegister(QWidget*) {
    return _open(QStringLiteral("/register"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goResetPass(QWidget*) {
    return _open(QStringLiteral("/resetPass"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goUserCenter(QWidget*) {
    return _open(QStringLiteral("/userCenter"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goPlan(QWidget*) {
    return _open(QStringLiteral("/plan"), Transition::fromLeft);
}
QCoro::Task<> NavigatorUtil::goFeedback(QWidget*) {
    return _open(QStringLiteral("/feedback"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goMyDevice(QWidget*) {
    return _open(QStringLiteral("/myDevice"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goMyOrder(QWidget*) {
    return _open(QStringLiteral("/myOrder"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goMyCoupon(QWidget*) {
    return _open(QStringLiteral("/myCoupon"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goSetting(QWidget*) {
    return _open(QStringLiteral("/settingPage"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goAbout(QWidget*) {
    return _open(QStringLiteral("/aboutPage"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goAntiLost(QWidget*) {
    return _open(QStringLiteral("/antiLost"), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goHelp(QWidget*, QString url) {
    return _open(routeWithUrl(QLatin1StringView("/helpPage"), url), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goFreeUse(QWidget*, QString url) {
    return _open(routeWithUrl(QLatin1StringView("/freeUsePage"), url), Transition::fromRight);
}
QCoro::Task<> NavigatorUtil::goWebView(QWidget*, QString titleName, QString url) {
    return _open(webViewPath(titleName, url), Transition::fromRight);
}

// The asking screen parents the sheet, so it is checked through a QPointer. The navigator is not
// needed here.
QCoro::Task<> NavigatorUtil::goHomeWeb(QWidget* context, QString url) {
    QPointer<QWidget> asking = context;
    if (Application::router == nullptr || asking.isNull()) {
        co_return;
    }
    QWidget* page = nullptr;
    try {
        page = Application::router->build(webViewPath(QStringLiteral("热门网址"), url));
    } catch (const RouteError& error) {
        qWarning("navigation: %s", error.what());
        co_return;
    }
    if (page == nullptr) {
        co_return;
    }
    BottomSheet* sheet = BottomSheet::open(asking, page, {homeWebSheetHeight, true});
    // Completes when the sheet emits closed.
    co_await qCoro(sheet, &Overlay::closed);
}

// The walk stops at the first overlay, which is dismissed, or at the first widget whose parent is
// a navigator. That widget is closed only if it is the top page. A context inside neither does
// nothing.
void NavigatorUtil::pop(QWidget* context) {
    // The page is the navigator's direct child that holds the context; an overlay closes itself instead.
    for (QWidget* widget = context; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* overlay = qobject_cast<Overlay*>(widget)) {
            overlay->dismiss();
            return;
        }
        if (auto* navigator = qobject_cast<Navigator*>(widget->parentWidget())) {
            navigator->popPage(widget);
            return;
        }
    }
}
