// The look every screen shares: fonts, colours and the design-canvas scale.
#pragma once

#include <QColor>

class QApplication;

namespace Look {

inline const QColor accent = QColor::fromRgba(0xFF5575FC);
inline const QColor accentPale = QColor::fromRgba(0xFFF2F6FF);
inline const QColor text = QColor::fromRgba(0xFF222222);

// Screens are designed on a 1500 x 3248 canvas and drawn in the 420 x 700 window.
int w(double designUnits);
int h(double designUnits);

// The font family list with its CJK fallback, so that Chinese renders on every platform.
void applyTo(QApplication& app);

} // namespace Look
