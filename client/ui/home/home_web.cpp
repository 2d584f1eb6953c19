#include "home_web.h"

#include "core/deployment_settings.h"
#include "core/detach.h"
#include "ui/kit/look.h"
#include "core/model_registry.h"
#include "ui/kit/navigator_util.h"
#include "ui/kit/start_page.h"
#include "core/connection/server_model.h"

HomeWeb::HomeWeb(QWidget* parent) : RowButton(true, parent) {
    setObjectName(QStringLiteral("HomeWeb"));
    setMainText(QStringLiteral("国外热门网址"), Look::accent);
    connect(this, &QAbstractButton::clicked, this,
            [this] { detach(NavigatorUtil::goHomeWeb(this, url()), "hot sites"); });
}

QString HomeWeb::url() const {
    if (_serverModel && _serverModel->configEntity() && _serverModel->configEntity()->popularUrl) {
        return QString::fromStdString(*_serverModel->configEntity()->popularUrl);
    }
    return DeploymentSettings::current().hotSitesUrl;
}

void HomeWeb::showEvent(QShowEvent* event) {
    RowButton::showEvent(event);
    if (_serverModel.isNull()) {
        if (ModelRegistry* registry = StartPage::registryOf(this)) {
            _serverModel = &registry->get<ServerModel>();
        }
    }
}
