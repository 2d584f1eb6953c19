/*
 * Builds the start page: it gives the user model a navigation into the screens, then hosts the
 * main application, and on its first show starts a user refresh without waiting for it.
 */
#include "start_page.h"

#include "core/account/user_model.h"
#include "core/app_context.h"
#include "core/base/detach.h"
#include "core/model_registry.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/screen_navigation.h"

#include <QVBoxLayout>

StartPage::StartPage(ScreenContext& screens, QWidget* parent) : QWidget(parent), _screens(screens) {
    setObjectName(QStringLiteral("StartPage"));
    // Set before the main application and its home page are built.
    registry().get<UserModel>().setNavigation(std::make_shared<ScreenNavigation>(screens.navigation));
    _sailApp = new SailApp(screens.navigation, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_sailApp);
}

StartPage::~StartPage() = default;

ModelRegistry& StartPage::registry() const {
    return _screens.app.models();
}

void StartPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // _refreshed keeps a later show from starting another refresh.
    if (!_refreshed) {
        _refreshed = true;
        // The refresh task goes to detach with a label instead of being awaited, so showing the
        // page does not wait on it.
        detach(registry().get<UserModel>().refreshData(), "user state refresh");
    }
}
