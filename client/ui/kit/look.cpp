/*
 * Turns design units from a 1500 by 3248 canvas into pixels of a 420 by 700 window, and builds
 * styled fonts, buttons, labels and inputs from them. Pictures from resources or raw bytes pass
 * through readByContent, so a format named by their first bytes is decoded by that format's plugin
 * alone. Resource pictures are cached; the sized and background variants decode afresh each time.
 */
#include "look.h"

#include <cmath>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QtEndian>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>

namespace Look {

namespace {
constexpr double canvasWidth = 1500.0;
constexpr double canvasHeight = 3248.0;
constexpr double windowWidth = 420.0;
constexpr double windowHeight = 700.0;

// The format a picture's first bytes name, for the formats our pictures and the service's come in; empty otherwise.
QByteArray formatByContent(QByteArrayView head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        return "png";
    }
    if (head.startsWith("\xFF\xD8\xFF")) {
        return "jpeg";
    }
    if (head.startsWith("GIF8")) {
        return "gif";
    }
    // A WebP file has RIFF at its start and its format tag at bytes 8 to 11, so at least 12 bytes
    // are needed.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP") {
        return "webp";
    }
    // SVG is text and may begin with whitespace, so it is tested after trimming.
    const QByteArrayView text = head.trimmed();
    if (text.startsWith("<svg") || text.startsWith("<?xml")) {
        return "svg";
    }
    return {};
}

// Points `reader` at the format its picture's first bytes name, with detection off. Qt's detection, and even a named
// format while detection is on, loads every image plugin installed (a dozen libraries, over a megabyte, at the first
// picture); a named format with detection off loads that format's plugin alone (PNG needs none). Other formats are
// left to detection.
void readByContent(QImageReader& reader) {
    QIODevice* device = reader.device();
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        return;
    }
    // peek leaves the bytes unread, so the reader still decodes from the start.
    const QByteArray format = formatByContent(device->peek(32));
    if (!format.isEmpty()) {
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
    }
}

QStringList families() {
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")};
}
} // namespace

int w(double designUnits) {
    // Scales by width: 56 design units give 56 × 420 / 1500 = 15.68, rounded to 16 pixels.
    return int(std::lround(designUnits * windowWidth / canvasWidth));
}

int h(double designUnits) {
    // Scales by height: 100 design units give 100 × 700 / 3248 ≈ 21.55, rounded to 22 pixels.
    return int(std::lround(designUnits * windowHeight / canvasHeight));
}

QFont font(double designUnits, bool bold) {
    QFont result;
    result.setFamilies(families());
    // Font sizes follow the width scale and are clamped to at least 1 pixel: 68 units give 19,
    // while 1 unit would round to 0 and becomes 1.
    result.setPixelSize(std::max(1, w(designUnits)));
    result.setBold(bold);
    return result;
}

void applyTo(QApplication& app) {
    QFont font = app.font();
    font.setFamilies(families());
    app.setFont(font);
}

QPushButton* accentButton(const QString& text, const QString& objectName, const QColor& fill) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // A height of 44 with a 22-pixel radius gives fully rounded ends; the pressed, focus and
    // disabled shades are derived from the fill colour.
    button->setFixedHeight(44);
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
    button->setFont(font(48));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 4px; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(colour.name(), textMuted.name()));
    return button;
}

QLabel* paragraph(const QString& html, double designUnits) {
    auto* label = new QLabel(html);
    // Rich text, so callers' <b> runs and links render; text that is not markup has to be escaped
    // first, as AgreementSheet::bold does.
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
    input->setFont(font(52));
    input->setFixedHeight(44);
    input->setStyleSheet(
        QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid #DDDDDD; background: transparent;"
                       " padding: 0 2px; } QLineEdit:focus { border-bottom: 1px solid %1; }")
            .arg(accent.name()));
    return input;
}

// Colours the text through the palette's WindowText role and leaves the label's other palette
// roles as they were.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString picturePath(const QString& assetName) {
    return u":/" + assetName;
}

QPixmap picture(const QString& assetName) {
    const QString path = picturePath(assetName);
    QPixmap pixmap;
    // Caches by resource path, so an asset is decoded again only after it leaves the pixmap cache.
    if (!QPixmapCache::find(path, &pixmap)) {
        QImageReader reader(path);
        readByContent(reader);
        pixmap = QPixmap::fromImage(reader.read());
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

QPixmap pictureAt(const QString& assetName, const QSize& pixels) {
    QImageReader reader(picturePath(assetName));
    readByContent(reader);
    // Decodes straight at the fitted size, keeping the aspect ratio: a 200×100 asset asked for
    // 50×50 becomes 50×25.
    reader.setScaledSize(reader.size().scaled(pixels, Qt::KeepAspectRatio));
    return QPixmap::fromImage(reader.read());
}

std::future<QImage> pictureDecodedAhead(const QString& assetName) {
    // Decodes on a separate thread into a QImage, which unlike QPixmap may be made off the UI
    // thread; the caller takes it from the future.
    return std::async(std::launch::async, [path = picturePath(assetName)] {
        QImageReader reader(path);
        readByContent(reader);
        return reader.read();
    });
}

QImage decodedPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    readByContent(reader);
    return reader.read();
}

QIcon iconFile(const QString& icoPath, int largestSide) {
    QFile file(icoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = file.readAll();
    // The directory: 6 bytes (reserved, type, count), then 16 bytes an image, ending in its size and offset.
    constexpr qsizetype headerSize = 6;
    constexpr qsizetype entrySize = 16;
    // Reads the image count from bytes 4 and 5 of the header, little-endian; a file shorter than
    // the header counts as holding none.
    const int count = data.size() >= headerSize ? qFromLittleEndian<quint16>(data.constData() + 4) : 0;
    QImageReader reader(icoPath, "ico");
    reader.setAutoDetectImageFormat(false); // the ico plugin alone
    QIcon icon;
    // Stops at the stated count or at the first entry that would run past the file's end,
    // whichever comes first; i is also the image's index for jumpToImage.
    for (int i = 0; i < count && headerSize + entrySize * (i + 1) <= data.size(); ++i) {
        const char* entry = data.constData() + headerSize + entrySize * i;
        const int side = quint8(entry[0]) == 0 ? 256 : quint8(entry[0]); // a width byte of 0 means 256
        if (side > largestSide) {
            continue;
        }
        // Takes the image's bytes by the offset in entry bytes 12 to 15 and the size in bytes 8 to
        // 11; QByteArray::mid yields only what lies inside the data.
        const QByteArray bytes =
            data.mid(qFromLittleEndian<quint32>(entry + 12), qFromLittleEndian<quint32>(entry + 8));
        QImage image;
        // Qt's ico reader would hand a PNG-coded size to format detection.
        if (!formatByContent(bytes).isEmpty()) {
            image = decodedPicture(bytes);
        } else if (reader.jumpToImage(i)) {
            image = reader.read();
        }
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

} // namespace Look
