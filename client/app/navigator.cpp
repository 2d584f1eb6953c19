/*
 * Page stack: push adds a page and shows it; pop removes the top, shows the page beneath and
 * deletes the removed one later.
 */
#include "navigator.h"

void Navigator::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
}

void Navigator::pop() {
    if (count() <= 1) {
        return;
    }
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    setCurrentIndex(count() - 1);
    emit popped(top);
    // Deferred, so slots connected to popped can still use the page.
    top->deleteLater();
}
