// The standard page: a title bar with a back control (it closes the page) over a body. A route with no screen of
// its own yet shows it empty. UI thread only.
#pragma once

#include <QWidget>

#include "ui/kit/title_bar.h"

class PlainPage : public QWidget {
    Q_OBJECT
public:
    explicit PlainPage(const QString& title, TitleBar::Back back = TitleBar::Back::arrow, QWidget* parent = nullptr);

    // The body's background; grey unless set.
    void setBodyColour(const QColor& colour);

    TitleBar* titleBar() const { return _titleBar; }
    // Holds the page's content below the title bar.
    QWidget* body() const { return _body; }

private:
    TitleBar* _titleBar = nullptr;
    QWidget* _body = nullptr;
};
