/*
 * Handles the main window's sizing, placement and closing: showing first clears full-screen,
 * maximised and minimised states, then sizes, centres and fixes the window, and every close is
 * turned into a signal.
 */
#include "app_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

AppWindow::AppWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Quorine"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAutoFillBackground(false);
}

void AppWindow::prepareAndShow() {
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    resize(fixedSize);
    _centreOnScreenUnderPointer();
    // Fixing the size after the move makes minimum and maximum both 420 x 700, so the user cannot
    // resize the window.
    setFixedSize(fixedSize);
    show();
    raise();
    activateWindow();
}

void AppWindow::bringForward() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void AppWindow::closeEvent(QCloseEvent* event) {
    // The listener decides: hide (prevent-close on) or end the program (off).
    event->ignore();
    emit closeRequested();
}

void AppWindow::_centreOnScreenUnderPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // With the pointer off every screen the primary screen is used; with no screen at all the
    // window stays where it is.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QRect frame(QPoint(), fixedSize);
    // For a 1920 x 1040 available area at the origin, the centre is (959, 519), so the 420 x 700
    // frame's top-left lands at (750, 170).
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}
