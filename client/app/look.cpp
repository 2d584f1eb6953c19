/*
 * Turns design-canvas measures into window pixels and builds the shared fonts, buttons, labels,
 * inputs and pictures from them. Each factory derives its font size through w and adds a style
 * sheet built from its colours. The widgets are returned without a parent, so the caller must
 * place them in a layout or parent them. Pictures are read from the Qt resource root.
 */
#include "look.h"

#include <cmath>

#include <QApplication>
#include <QFont>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Look {

namespace {
constexpr double canvasWidth = 1500.0;
constexpr double canvasHeight = 3248.0;
constexpr double windowWidth = 420.0;
constexpr double windowHeight = 700.0;

// The families are tried in this order, so later entries cover glyphs the earlier ones lack.
QStringList families() {
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")};
}
} // namespace

// Rounds to the nearest pixel, for example w(150) = 150 * 420 / 1500 = 42.
int w(double designUnits) {
    return int(std::lround(designUnits * windowWidth / canvasWidth));
}

// For example h(464) = 464 * 700 / 3248 = 100; a height unit is about 0.216 px and a width unit
// 0.28 px.
int h(double designUnits) {
    return int(std::lround(designUnits * windowHeight / canvasHeight));
}

QFont font(double designUnits, bool bold) {
    QFont result;
    result.setFamilies(families());
    // Small sizes round to 0 (w(1) = 0.28, which rounds to 0), and a pixel size must be positive,
    // so the size is clamped to 1.
    result.setPixelSize(std::max(1, w(designUnits)));
    result.setBold(bold);
    return result;
}

void applyTo(QApplication& app) {
    // The application's size and other attributes stay as they are; only the families change.
    QFont font = app.font();
    font.setFamilies(families());
    app.setFont(font);
}

QPushButton* accentButton(const QString& text, const QString& objectName, const QColor& fill) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // The radius of 22 is half of this height of 44, which gives the button round ends.
    button->setFixedHeight(44);
    // font(56) gives w(56) = 15.68, so 16 px bold.
    button->setFont(font(56, true));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 22px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:focus { border: 2px solid %3; }"
                       "QPushButton:disabled { background: %4; }")
            .arg(fill.name(), fill.darker(115).name(), fill.lighter(140).name(), fill.lighter(150).name()));
    return button;
}

QPushButton* textButton(const QString& text, const QColor& colour, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // font(48) gives 13.44, so 13 px.
    button->setFont(font(48));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 4px; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(colour.name(), textMuted.name()));
    return button;
}

QLabel* paragraph(const QString& html, double designUnits) {
    auto* label = new QLabel(html);
    // Rich text, so markup in `html` renders; centredLabel uses plain text and shows its text
    // literally.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(font(designUnits));
    setTextColour(label, QColor::fromRgba(0xFF333333));
    return label;
}

QLabel* centredLabel(const QString& text, const QFont& labelFont, const QColor& colour) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(labelFont);
    label->setAlignment(Qt::AlignCenter);
    setTextColour(label, colour);
    return label;
}

QLineEdit* lineInput(const QString& placeholder, const QString& objectName) {
    auto* input = new QLineEdit;
    input->setObjectName(objectName);
    input->setPlaceholderText(placeholder);
    // font(52) gives 14.56, so 15 px; the underline turns accent-coloured on focus.
    input->setFont(font(52));
    input->setFixedHeight(44);
    input->setStyleSheet(
        QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid #DDDDDD; background: transparent;"
                       " padding: 0 2px; } QLineEdit:focus { border-bottom: 1px solid %1; }")
            .arg(accent.name()));
    return input;
}

// Changes only the WindowText role of a copy of the label's palette and leaves the other roles as
// they are.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString picturePath(const QString& assetName) {
    // Maps an asset name into the Qt resource system, for example "logo.png" to ":/logo.png".
    return u":/" + assetName;
}

QPixmap picture(const QString& assetName) {
    return QPixmap(picturePath(assetName));
}

QPixmap pictureAt(const QString& assetName, const QSize& pixels) {
    QImageReader reader(picturePath(assetName));
    // Decodes straight to the largest size that fits inside `pixels` with the aspect ratio kept: a
    // 200 x 100 image asked for 50 x 50 gives 50 x 25. A failed read gives a null pixmap.
    reader.setScaledSize(reader.size().scaled(pixels, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

} // namespace Look
