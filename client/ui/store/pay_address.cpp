/*
 * Decides which payment addresses may be opened, and opens them. resolve trims the text and sends
 * paths beginning with "/" to onBase; any other text is accepted only as a strict absolute web
 * address. open adds the toasts and the browser call.
 */
#include "pay_address.h"

#include "core/api/web_address.h"
#include "ui/kit/app_tool.h"

namespace PayAddress {

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port() && a.userInfo().isEmpty();
}

// A path on the service itself: "/pay/1", not "//host" or "/\host", which browsers read as another host.
std::optional<QUrl> onBase(const QString& path, const QString& baseUrl) {
    if (path.startsWith(u"//") || path.startsWith(u"/\\")) {
        return std::nullopt;
    }
    const QUrl base(baseUrl, QUrl::StrictMode);
    const QUrl resolved(baseUrl + path, QUrl::StrictMode);
    if (!base.isValid() || !resolved.isValid() || !sameOrigin(resolved, base)) {
        return std::nullopt;
    }
    return resolved;
}

} // namespace

std::optional<QUrl> resolve(const QString& payUrl, const QString& baseUrl) {
    const QString text = payUrl.trimmed();
    if (text.startsWith(u'/')) {
        return onBase(text, baseUrl);
    }
    const QUrl absolute(text, QUrl::StrictMode);
    if (isWebAddress(absolute)) {
        return absolute;
    }
    return std::nullopt;
}

bool open(QWidget* context, const QString& payUrl, const QString& baseUrl) {
    // The empty case is caught before resolve so that it gets its own message.
    if (payUrl.trimmed().isEmpty()) {
        AppTool::showTopToast(context, QStringLiteral("该订单没有支付地址，请联系客服"), true);
        return false;
    }
    const std::optional<QUrl> address = resolve(payUrl, baseUrl);
    if (!address) {
        qWarning("payment page: refused an address that is neither http(s) nor a path on the service");
        AppTool::showTopToast(context, QStringLiteral("支付地址无效，请联系客服"), true);
        return false;
    }
    return AppTool::openInBrowser(context, address->toString(QUrl::FullyEncoded));
}

} // namespace PayAddress
