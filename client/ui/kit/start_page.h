// Hosts the main application over the program's screen context and refreshes the user state when first shown. The
// context outlives the page.
#pragma once

#include <QWidget>

#include "ui/kit/screen_context.h"

class ModelRegistry;
class SailApp;

class StartPage : public QWidget {
    Q_OBJECT
public:
    explicit StartPage(ScreenContext& screens, QWidget* parent = nullptr);
    ~StartPage() override;

    ModelRegistry& registry() const;
    SailApp* sailApp() const { return _sailApp; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ScreenContext& _screens;
    SailApp* _sailApp = nullptr;
    bool _refreshed = false;
};
