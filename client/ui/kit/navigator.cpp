/*
 * Keeps pages on a QStackedWidget as a stack. push adds and shows a page with an optional slide,
 * and pop removes the last page, emits popped for it and deletes it later.
 */
#include "navigator.h"

#include <QEasingCurve>
#include <QPropertyAnimation>

namespace {
constexpr char transitionProperty[] = "quorineTransition";
}

void Navigator::push(QWidget* page, Transition transition) {
    // Stored on the page so transitionOf can read it back later.
    page->setProperty(transitionProperty, QVariant::fromValue(transition));
    addWidget(page);
    setCurrentWidget(page);
    if (transition == Transition::none || !isVisible()) {
        return;
    }
    // fromRight starts one full width to the right, for example x = 420 in a 420-wide navigator;
    // fromLeft starts at x = -420.
    const int from = transition == Transition::fromRight ? width() : -width();
    auto* slide = new QPropertyAnimation(page, "pos", page);
    slide->setDuration(transitionMs);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(QPoint(from, 0));
    slide->setEndValue(QPoint(0, 0));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void Navigator::pop() {
    if (count() <= 1) {
        return;
    }
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    setCurrentIndex(count() - 1);
    emit popped(top);
    // popped is emitted before the deferred delete, so receivers can still compare the pointer.
    top->deleteLater();
}

void Navigator::popPage(QWidget* page) {
    if (count() > 1 && widget(count() - 1) == page) {
        pop();
    }
}

Navigator::Transition Navigator::transitionOf(const QWidget* page) {
    return page->property(transitionProperty).value<Transition>();
}
