/*
 * Owns the model registry and hosts the SailApp beneath it; the first show starts a single
 * login-state refresh.
 */
#include "start_page.h"

#include "account/user_model.h"
#include "app/model_registry.h"
#include "app/sail_app.h"

#include <QVBoxLayout>

StartPage::StartPage(QWidget* parent) : QWidget(parent), _registry(std::make_unique<ModelRegistry>()) {
    setObjectName(QStringLiteral("StartPage"));
    _sailApp = new SailApp(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_sailApp);
}

StartPage::~StartPage() = default;

void StartPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag keeps later shows, such as after a hide and show, from refreshing again.
    if (!_refreshed) {
        _refreshed = true;
        // The returned task is not awaited; the refresh runs on its own.
        _registry->get<UserModel>().refreshData();
    }
}
