/*
 * Keeps one process-wide API base address behind a mutex. It starts as the deployment default,
 * read on first use, until setBaseUrl replaces it.
 */
#include "app_urls.h"

#include <mutex>
#include <optional>

#include "app/deployment_settings.h"

namespace {

std::mutex baseUrlMutex;
std::optional<QString> currentBaseUrl;

} // namespace

QString AppUrls::baseUrl() {
    std::lock_guard lock(baseUrlMutex);
    if (!currentBaseUrl) {
        currentBaseUrl = DeploymentSettings::current().apiDefaultUrl;
    }
    return *currentBaseUrl;
}

void AppUrls::setBaseUrl(const QString& url) {
    std::lock_guard lock(baseUrlMutex);
    currentBaseUrl = url;
}

QString AppUrls::url(QLatin1StringView path) {
    // Plain concatenation: no slash is added between the base and the path.
    return baseUrl() + path;
}
