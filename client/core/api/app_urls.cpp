/*
 * Checks an alternative API base address against the deployment settings. The text is trimmed and
 * its trailing slashes removed, and addresses with user info, a query or a fragment are rejected.
 * Plain http passes only while all three configured API addresses are http themselves.
 */
#include "app_urls.h"

#include <optional>

#include <QUrl>

#include "core/base/deployment_settings.h"

namespace {

bool isPlainHttp(const QString& address) {
    return QUrl(address).scheme() == QLatin1String("http");
}

} // namespace

std::optional<QString> AppUrls::acceptedAlternative(const QString& candidate, const DeploymentSettings& settings) {
    QString address = candidate.trimmed();
    while (address.endsWith(u'/')) {
        address.chop(1);
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    const bool plainDeployment = isPlainHttp(settings.apiDefaultUrl) && isPlainHttp(settings.apiOverseasUrl) &&
                                 isPlainHttp(settings.apiFallbackUrl);
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && plainDeployment)) {
        return std::nullopt;
    }
    return address;
}
