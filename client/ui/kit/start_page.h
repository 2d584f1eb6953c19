// Creates the shared model registry, refreshes the user state when first shown, and hosts the main application.
#pragma once

#include <memory>

#include <QWidget>

class ModelRegistry;
class SailApp;

class StartPage : public QWidget {
    Q_OBJECT
public:
    explicit StartPage(QWidget* parent = nullptr);
    ~StartPage() override;

    ModelRegistry& registry() const { return *_registry; }
    // The registry of the start page that holds `widget`; null outside one.
    static ModelRegistry* registryOf(const QWidget* widget);
    SailApp* sailApp() const { return _sailApp; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<ModelRegistry> _registry;
    SailApp* _sailApp = nullptr;
    bool _refreshed = false;
};
