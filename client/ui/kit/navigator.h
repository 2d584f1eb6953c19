// The page stack of the main application: push a page on top with its transition, pop it when it closes.
// UI thread only.
#pragma once

#include <QStackedWidget>

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    enum class Transition { none, fromRight, fromLeft };
    Q_ENUM(Transition)

    static constexpr int transitionMs = 260;

    using QStackedWidget::QStackedWidget;

    // Shows the page on top of the current one, sliding in as `transition` says; the navigator owns it.
    void push(QWidget* page, Transition transition = Transition::none);
    // Closes the top page (never the first one); it is deleted later.
    void pop();
    // Closes `page` when it is the top page; lets a page close itself.
    void popPage(QWidget* page);

    static Transition transitionOf(const QWidget* page);

signals:
    void popped(QWidget* page);
};
