#include "start_page.h"

#include "core/account/user_model.h"
#include "core/detach.h"
#include "core/model_registry.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/screen_navigation.h"

#include <QVBoxLayout>

StartPage::StartPage(QWidget* parent) : QWidget(parent), _registry(std::make_unique<ModelRegistry>()) {
    setObjectName(QStringLiteral("StartPage"));
    _registry->get<UserModel>().setNavigation(std::make_shared<ScreenNavigation>());
    _sailApp = new SailApp(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_sailApp);
}

StartPage::~StartPage() = default;

ModelRegistry* StartPage::registryOf(const QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    for (const QWidget* ancestor = widget; ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (auto* start = qobject_cast<const StartPage*>(ancestor)) {
            return start->_registry.get();
        }
    }
    // Sheets and dialogs are children of the window, beside the start page rather than inside it.
    if (auto* start = widget->window()->findChild<StartPage*>()) {
        return start->_registry.get();
    }
    return nullptr;
}

void StartPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_refreshed) {
        _refreshed = true;
        detach(_registry->get<UserModel>().refreshData(), "user state refresh");
    }
}
