#include "app_tool.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "ui/kit/toast.h"

namespace {

// Newest at the top, the older ones below it in the order they came.
void stackToasts(QWidget* window) {
    int y = AppTool::topMargin;
    for (Toast* toast : AppTool::toastsOver(window)) {
        toast->move((window->width() - toast->width()) / 2, y);
        y += toast->height() + AppTool::gap;
    }
    // Raise from the oldest up so that the newest ends on top.
    const QList<Toast*> toasts = AppTool::toastsOver(window);
    for (auto it = toasts.rbegin(); it != toasts.rend(); ++it) {
        (*it)->raise();
    }
}

} // namespace

QList<Toast*> AppTool::toastsOver(const QWidget* context) {
    QList<Toast*> toasts;
    // Children come in creation order; reverse it so that the newest is first.
    for (Toast* toast : context->window()->findChildren<Toast*>(Qt::FindDirectChildrenOnly)) {
        if (!toast->isHidden()) {
            toasts.prepend(toast);
        }
    }
    return toasts;
}

Toast* AppTool::showTopToast(QWidget* context, const QString& message, bool isError) {
    if (context == nullptr || context->window() == nullptr) {
        qInfo("toast not shown, its screen is gone: %s", qUtf8Printable(message));
        return nullptr;
    }
    QWidget* window = context->window();
    auto* toast = new Toast(window, message, isError);
    QObject::connect(toast, &Toast::closed, window, [window] { stackToasts(window); });
    toast->show();
    stackToasts(window);
    return toast;
}

bool AppTool::openInBrowser(QWidget* context, const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        qWarning("browser: refused an address that is not http or https");
        showTopToast(context, QStringLiteral("无法打开该链接"), true);
        return false;
    }
    if (!QDesktopServices::openUrl(address)) {
        showTopToast(context, QStringLiteral("无法打开浏览器"), true);
        return false;
    }
    return true;
}
