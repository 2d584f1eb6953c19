// The route-driven main application: a navigator whose first page is the route "/".
#pragma once

#include <QWidget>

class Navigator;

class SailApp : public QWidget {
    Q_OBJECT
public:
    explicit SailApp(QWidget* parent = nullptr);

    Navigator* navigator() const { return _navigator; }

private:
    Navigator* _navigator = nullptr;
};
