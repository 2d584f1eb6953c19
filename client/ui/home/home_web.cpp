/*
 * A row button whose click asks the navigation to open the hot-sites page at url() and leaves that
 * task detached. url() prefers the configured popularUrl and falls back to the deployment setting.
 */
#include "home_web.h"

#include "core/app_context.h"
#include "core/connection/server_model.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "core/model_registry.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"

HomeWeb::HomeWeb(ScreenContext& screens, QWidget* parent) : RowButton(true, parent), _screens(screens) {
    setObjectName(QStringLiteral("HomeWeb"));
    setMainText(QStringLiteral("国外热门网址"), Look::accent);
    connect(this, &QAbstractButton::clicked, this,
            [this] { detach(_screens.navigation.goHomeWeb(this, url()), "hot sites"); });
}

QString HomeWeb::url() const {
    const ServerModel& servers = _screens.app.models().get<ServerModel>();
    // Both the configuration entity and its popularUrl must be present before it wins.
    if (servers.configEntity() && servers.configEntity()->popularUrl) {
        return QString::fromStdString(*servers.configEntity()->popularUrl);
    }
    return _screens.app.settings().hotSitesUrl;
}
