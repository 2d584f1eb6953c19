/*
 * Shows content in a bottom-anchored Overlay panel whose height is a fixed fraction of the sheet's
 * height, and slides that panel up on open.
 */
#include "bottom_sheet.h"

#include <cmath>

#include <QEasingCurve>
#include <QFrame>
#include <QPropertyAnimation>

BottomSheet* BottomSheet::open(QWidget* context, QWidget* content, Options options) {
    auto* sheet = new BottomSheet(context, content, options);
    sheet->present();
    auto* rise = new QPropertyAnimation(sheet->panel(), "pos", sheet);
    rise->setDuration(riseMs);
    rise->setEasingCurve(QEasingCurve::OutCubic);
    // Starts with the panel's top at the sheet's bottom edge, just out of view, and ends at the
    // position the panel had after present().
    rise->setStartValue(QPoint(0, sheet->height()));
    rise->setEndValue(sheet->panel()->pos());
    // The animation is a child of the sheet and deletes itself once it stops.
    rise->start(QAbstractAnimation::DeleteWhenStopped);
    return sheet;
}

BottomSheet::BottomSheet(QWidget* context, QWidget* content, Options options)
    : Overlay(context, content, options.tapOutsideCloses), _heightFraction(options.heightFraction) {
    setObjectName(QStringLiteral("BottomSheet"));
    panel()->setStyleSheet(QStringLiteral("#overlayPanel { background: white; border-top-left-radius: %1px;"
                                          " border-top-right-radius: %1px; }")
                               .arg(cornerRadius));
}

void BottomSheet::placePanel() {
    // Rounds to whole pixels: a 700-pixel sheet at fraction 0.5 gets a 350-pixel panel whose top
    // is at y 350.
    const int panelHeight = int(std::lround(height() * _heightFraction));
    panel()->setGeometry(0, height() - panelHeight, width(), panelHeight);
}
