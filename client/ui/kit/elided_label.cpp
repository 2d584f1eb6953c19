/*
 * Keeps the whole text apart from what QLabel shows, and re-elides it to the label's content width
 * on every text change and resize.
 */
#include "elided_label.h"

#include <QFontMetrics>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Plain text, so markup in service or user text shows literally.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    _fullText = text;
    updateGeometry();
    _elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(_fullText) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // A zero minimum width lets a layout shrink the label below its text; _elide then cuts the
    // text to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::_elide() {
    const QString shown = fontMetrics().elidedText(_fullText, Qt::ElideRight, std::max(0, contentsRect().width()));
    QLabel::setText(shown);
    // The tooltip carries the whole text only when it was cut.
    setToolTip(shown == _fullText ? QString() : _fullText);
}
