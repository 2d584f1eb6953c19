#include "row_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"

namespace {

// Node names come from the service: plain text always.
QLabel* textLabel(QLabel* label, const QFont& font) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A style sheet rather than the palette: the button's own palette changes would otherwise reach the label.
void setColour(QLabel* label, const QColor& colour) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

} // namespace

RowButton::RowButton(bool pill, QWidget* parent) : QAbstractButton(parent), _pill(pill) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _leading = new QWidget;
    _leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* leadingLayout = new QHBoxLayout(_leading);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    _leading->hide();
    // A long node name is cut with "…" (whole in the tooltip) rather than pushing the arrow out.
    _main = textLabel(pill ? new QLabel : new ElidedLabel, Look::font(pill ? 50 : 54, !pill));
    _side = textLabel(new QLabel, Look::font(46));
    _side->hide();
    auto* arrow = new QLabel;
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPixmap arrowPicture = Look::picture(QStringLiteral("assets/arrow_down.png"));
    arrowPicture.setDevicePixelRatio(arrowPicture.width() / 18.0);
    arrow->setPixmap(arrowPicture);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(pill ? 20 : 16, 0, pill ? 14 : 12, 0);
    layout->setSpacing(8);
    if (pill) {
        layout->addStretch(1);
    }
    layout->addWidget(_leading);
    // A row's text takes the room there is (a long name is cut only when it must be); the pill stays centred.
    layout->addWidget(_main, pill ? 0 : 1);
    layout->addWidget(_side);
    if (pill) {
        layout->addStretch(1);
    }
    layout->addWidget(arrow);
    if (pill) {
        // Keeps the text centred against the arrow on the right.
        layout->insertSpacing(0, 18);
    }
}

void RowButton::setLeading(QWidget* widget) {
    _leading->layout()->addWidget(widget);
    _leading->show();
}

void RowButton::setMainText(const QString& text, const QColor& colour) {
    if (auto* elided = qobject_cast<ElidedLabel*>(_main)) {
        elided->setFullText(text);
    } else {
        _main->setText(text);
    }
    setColour(_main, colour);
}

void RowButton::setSideText(const QString& text, const QColor& colour) {
    _side->setText(text);
    setColour(_side, colour);
    _side->setVisible(!text.isEmpty());
}

QString RowButton::mainText() const {
    auto* elided = qobject_cast<ElidedLabel*>(_main);
    return elided != nullptr ? elided->fullText() : _main->text();
}

QString RowButton::sideText() const {
    return _side->text();
}

QSize RowButton::sizeHint() const {
    return QSize(300, _pill ? 38 : 46);
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Look::rowFill;
    if (isDown()) {
        fill = fill.darker(106);
    } else if (underMouse()) {
        fill = fill.darker(102);
    }
    QPainterPath shape;
    const qreal radius = _pill ? height() / 2.0 : 10;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, fill);
}
