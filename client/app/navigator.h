// The page stack of the main application: push a page on top, pop it when it closes.
#pragma once

#include <QStackedWidget>

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;

    // Shows the page on top of the current one; the navigator owns it.
    void push(QWidget* page);
    // Closes the top page (never the first one).
    void pop();

signals:
    void popped(QWidget* page);
};
