// The look every screen shares: fonts, colours, pictures and the design-canvas scale. UI thread only.
#pragma once

#include <future>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Look {

inline const QColor accent = QColor::fromRgba(0xFF5575FC);
inline const QColor accentPale = QColor::fromRgba(0xFFF2F6FF);
// The light blue of the picker rows and the hot-sites pill.
inline const QColor rowFill = QColor::fromRgba(0xFFE8EEFF);
inline const QColor text = QColor::fromRgba(0xFF222222);
inline const QColor textMuted = QColor::fromRgba(0xFF8A8F99);
inline const QColor pageGrey = QColor::fromRgba(0xFFF7F7F7);
inline const QColor busyYellow = QColor::fromRgba(0xFFFBD033);
inline const QColor notFoundTint = QColor::fromRgba(0xFFFF5722);
inline const QColor spinner = QColor::fromRgba(0xFF28B9E1);
inline const QColor errorToast = QColor::fromRgba(0xFFE1DFDC);
inline const QColor successToast = QColor::fromRgba(0xFFB4FB63);
inline const QColor couponRed = QColor::fromRgba(0xFFF0453A);
inline const QColor scrim = QColor(0, 0, 0, 110);

// Screens are designed on a 1500 x 3248 canvas and drawn in the 420 x 700 window: design units to pixels,
// horizontally (w, also for text sizes) and vertically (h).
int w(double designUnits);
int h(double designUnits);

// The shared family list (with the CJK fallback) at a text size given in design units.
QFont font(double designUnits, bool bold = false);
// The font family list with its CJK fallback, so that Chinese renders on every platform.
void applyTo(QApplication& app);

// One of our pictures by its asset name ("assets/startvpn.png"), from the program's resources.
QPixmap picture(const QString& assetName);
// A picture decoded straight to `pixels` (device pixels, aspect kept), for one much larger than it shows: unlike
// picture(), whose shared cache keeps the full-size picture, only the small one stays in memory.
QPixmap pictureAt(const QString& assetName, const QSize& pixels);
// A picture decoded at full size on a thread of its own: for a large one needed soon, decoded while the screen that
// shows it is built.
std::future<QImage> pictureDecodedAhead(const QString& assetName);
// The resource path of an asset name, for style sheets and icons.
QString picturePath(const QString& assetName);
// A picture from its encoded bytes (of any format Qt reads); null when they are not one.
QImage decodedPicture(const QByteArray& bytes);
// The sizes an .ico file holds up to `largestSide` pixels, as one icon; empty when the file cannot be read.
QIcon iconFile(const QString& icoPath, int largestSide);

// The shared building blocks of every screen, sized in design units.

// The full-width accent button ("登录", "同意并继续"): white bold text on the accent blue, rounded ends.
QPushButton* accentButton(const QString& text, const QString& objectName, const QColor& fill = accent);
// A flat text button in `colour`, for links inside a screen ("忘记密码", "解绑").
QPushButton* textButton(const QString& text, const QColor& colour, const QString& objectName);
// A wrapped paragraph of our own fixed text; `html` may carry <b> runs.
QLabel* paragraph(const QString& html, double designUnits = 48);
// A one-line label centred in its space.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour);
// A one-line input with a placeholder, as on the account screens.
QLineEdit* lineInput(const QString& placeholder, const QString& objectName);
// Sets the text colour of a label through its palette.
void setTextColour(QLabel* label, const QColor& colour);

} // namespace Look
