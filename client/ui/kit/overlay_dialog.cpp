/*
 * Builds the centred dialog: open() constructs and presents it, and placePanel() fits the panel to
 * its content within a 12-pixel margin on each side of the window.
 */
#include "overlay_dialog.h"

#include <QFrame>
#include <QLayout>

OverlayDialog* OverlayDialog::open(QWidget* context, QWidget* content, int width, bool tapOutsideCloses) {
    auto* dialog = new OverlayDialog(context, content, width, tapOutsideCloses);
    dialog->present();
    return dialog;
}

OverlayDialog::OverlayDialog(QWidget* context, QWidget* content, int width, bool tapOutsideCloses)
    : Overlay(context, content, tapOutsideCloses), _width(width) {
    setObjectName(QStringLiteral("OverlayDialog"));
    panel()->setStyleSheet(
        QStringLiteral("#overlayPanel { background: white; border-radius: %1px; }").arg(cornerRadius));
}

void OverlayDialog::placePanel() {
    // Example: a 320-wide dialog in a 300-wide window gets min(320, 276) = 276 pixels.
    const int panelWidth = std::min(_width, width() - 24);
    // Uses the layout's height for that width when it gives one, else the size hint, capped at the
    // window's height less 24.
    const int panelHeight =
        std::min(panel()->layout()->heightForWidth(panelWidth) > 0 ? panel()->layout()->heightForWidth(panelWidth)
                                                                   : panel()->sizeHint().height(),
                 height() - 24);
    // Halves the spare space on each axis, so the panel sits in the middle.
    panel()->setGeometry((width() - panelWidth) / 2, (height() - panelHeight) / 2, panelWidth, panelHeight);
}
