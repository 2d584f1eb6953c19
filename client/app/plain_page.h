// A page with a title bar and a back arrow over an empty grey body: what a route shows until its screen exists.
#pragma once

#include <QWidget>

#include "app/title_bar.h"

class PlainPage : public QWidget {
    Q_OBJECT
public:
    explicit PlainPage(const QString& title, TitleBar::Back back = TitleBar::Back::arrow, QWidget* parent = nullptr);

    TitleBar* titleBar() const { return _titleBar; }
    // Holds the page's content below the title bar.
    QWidget* body() const { return _body; }

private:
    TitleBar* _titleBar = nullptr;
    QWidget* _body = nullptr;
};
