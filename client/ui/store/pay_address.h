// The payment page of an order ("payUrl"): checkout and "继续支付" open it only through here. An absolute address
// opens only when it is http or https; a relative one only when it begins with "/", and then on the API base
// address's own host. Anything else is refused, so that no other scheme, local file or changed host reaches the
// system from an answer. UI thread only.
#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class QWidget;

namespace PayAddress {

// The address to open, or none when `payUrl` is empty or not fit to open.
std::optional<QUrl> resolve(const QString& payUrl, const QString& baseUrl);

// Opens the payment page in the system browser. On a refused address or a browser that cannot be opened it shows
// an error toast over `context` (the order itself stays as it is) and returns false.
bool open(QWidget* context, const QString& payUrl, const QString& baseUrl);

} // namespace PayAddress
