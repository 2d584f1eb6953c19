/*
 * Carries out the navigation operations for one route table and the navigator attached to it. Each
 * route-based go* call builds a path with query and builds the page through the routes. It pushes
 * that page with its slide direction, then waits on the navigator's popped signal until that same
 * page is the one closed. Until attach is called, these calls do nothing. goHomeWeb places the
 * built web page in a bottom sheet over the asking screen instead, and waits for the sheet to
 * close. pop needs no instance: it walks up from a widget to whatever holds it.
 */
#include "navigation.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>
#include <QUrl>

#include "core/base/json_text.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/router.h"

namespace {

using Transition = Navigator::Transition;

// Only the url is a parameter, so the route becomes the path, then "?url=", then the quoted and
// encoded address.
QString routeWithUrl(QLatin1StringView path, const QString& url) {
    return path + u"?url=" + Navigation::encodeParam(url);
}

} // namespace

// The text is quoted as a JSON string first, so the route reads it back as JSON. The
// percent-encoding then turns those quotes into %22 along with every other reserved mark.
QString Navigation::encodeParam(const QString& text) {
    // encodeURIComponent leaves these marks as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(JsonText::quote(text)), "!*'()"));
}

QString Navigation::webViewPath(const QString& titleName, const QString& url) {
    return u"/web-view?titleName=" + encodeParam(titleName) + u"&url=" + encodeParam(url);
}

void Navigation::attach(Navigator& navigator) {
    _navigator = &navigator;
}

// A RouteError from the table is logged and turned into null, so callers only test for null.
QWidget* Navigation::build(const QString& pathWithQuery) const {
    try {
        return _routes.build(pathWithQuery);
    } catch (const RouteError& error) {
        qWarning("navigation: %s", error.what());
        return nullptr;
    }
}

// The navigator is held through a QPointer, so if it is destroyed while the coroutine waits, the
// loop ends instead of using a dangling pointer. Pops of other pages are skipped, for example one
// pushed over this page and closed first. The task completes only on this page's own pop.
QCoro::Task<> Navigation::_open(QString pathWithQuery, Transition transition) {
    QPointer<Navigator> navigator = _navigator;
    if (navigator.isNull()) {
        co_return;
    }
    QWidget* page = build(pathWithQuery);
    if (page == nullptr) {
        co_return;
    }
    navigator->push(page, transition);
    while (navigator) {
        QWidget* closed = co_await qCoro(navigator.data(), &Navigator::popped);
        if (closed == page) {
            co_return;
        }
    }
}

// The context is unused by the route-based operations; they differ only in path and slide
// direction, and the plan screen alone comes in from the left.
QCoro::Task<> Navigation::goLogin(QWidget*) {
    return _open(QStringLiteral("/login"), Transition::fromRight);
}
QCoro::Task<> Navigation::goRegister(QWidget*) {
    return _open(QStringLiteral("/register"), Transition::fromRight);
}
QCoro::Task<> Navigation::goResetPass(QWidget*) {
    return _open(QStringLiteral("/resetPass"), Transition::fromRight);
}
QCoro::Task<> Navigation::goUserCenter(QWidget*) {
    return _open(QStringLiteral("/userCenter"), Transition::fromRight);
}
QCoro::Task<> Navigation::goPlan(QWidget*) {
    return _open(QStringLiteral("/plan"), Transition::fromLeft);
}
QCoro::Task<> Navigation::goFeedback(QWidget*) {
    return _open(QStringLiteral("/feedback"), Transition::fromRight);
}
QCoro::Task<> Navigation::goMyDevice(QWidget*) {
    return _open(QStringLiteral("/myDevice"), Transition::fromRight);
}
QCoro::Task<> Navigation::goMyOrder(QWidget*) {
    return _open(QStringLiteral("/myOrder"), Transition::fromRight);
}
QCoro::Task<> Navigation::goMyCoupon(QWidget*) {
    return _open(QStringLiteral("/myCoupon"), Transition::fromRight);
}
QCoro::Task<> Navigation::goSetting(QWidget*) {
    return _open(QStringLiteral("/settingPage"), Transition::fromRight);
}
QCoro::Task<> Navigation::goAbout(QWidget*) {
    return _open(QStringLiteral("/aboutPage"), Transition::fromRight);
}
QCoro::Task<> Navigation::goAntiLost(QWidget*) {
    return _open(QStringLiteral("/antiLost"), Transition::fromRight);
}
QCoro::Task<> Navigation::goHelp(QWidget*, QString url) {
    return _open(routeWithUrl(QLatin1StringView("/helpPage"), url), Transition::fromRight);
}
QCoro::Task<> Navigation::goFreeUse(QWidget*, QString url) {
    return _open(routeWithUrl(QLatin1StringView("/freeUsePage"), url), Transition::fromRight);
}
QCoro::Task<> Navigation::goWebView(QWidget*, QString titleName, QString url) {
    return _open(webViewPath(titleName, url), Transition::fromRight);
}

// The asking screen becomes the sheet's parent, so it is checked through a QPointer. The page is
// the same web view as the /web-view route, under the title that gives it the sheet's down arrow.
QCoro::Task<> Navigation::goHomeWeb(QWidget* context, QString url) {
    QPointer<QWidget> asking = context;
    if (asking.isNull()) {
        co_return;
    }
    QWidget* page = build(webViewPath(QStringLiteral("热门网址"), url));
    if (page == nullptr) {
        co_return;
    }
    BottomSheet* sheet = BottomSheet::open(asking, page, {homeWebSheetHeight, true});
    // Completes when the sheet emits closed.
    co_await qCoro(sheet, &Overlay::closed);
}

// The walk stops at the first overlay, which is dismissed, or at the first widget whose parent is
// a navigator. That widget is closed only if it is the navigator's top page. A context inside
// neither does nothing.
void Navigation::pop(QWidget* context) {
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
