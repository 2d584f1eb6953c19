// The route-driven main application: a navigator, attached to the program's navigation, whose first page is the
// route "/".
#pragma once

#include <QWidget>

class Navigation;
class Navigator;

class SailApp : public QWidget {
    Q_OBJECT
public:
    explicit SailApp(Navigation& navigation, QWidget* parent = nullptr);

    Navigator* navigator() const { return _navigator; }

private:
    Navigator* _navigator = nullptr;
};
