/*
 * Builds the title bar: a left slot holding the back button, the title label stretched between,
 * and a right slot for an action. Both slots keep the same fixed width so the title's centre
 * matches the bar's; setAction widens both when its widget is wider than the back button. The back
 * arrow is painted here or loaded from a picture.
 */
#include "title_bar.h"

#include "ui/kit/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace {

// A chevron pointing left, drawn so that it stays sharp at any scale.
QIcon backArrowIcon() {
    // Painted at twice the 24-pixel icon size the button shows it at.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Look::text, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The tip at (16, 24) sits on the square's vertical middle; the arms reach rows 10 and 38.
    painter.drawPolyline(QPolygonF({QPointF(30, 10), QPointF(16, 24), QPointF(30, 38)}));
    return QIcon(pixmap);
}

} // namespace

TitleBar::TitleBar(const QString& title, Back back, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TitleBar"));
    setFixedHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);

    _back = new QToolButton;
    _back->setObjectName(QStringLiteral("back"));
    _back->setAutoRaise(true);
    _back->setIconSize(QSize(24, 24));
    _back->setFixedSize(36, 36);
    _back->setCursor(Qt::PointingHandCursor);
    if (back == Back::arrow) {
        _back->setIcon(backArrowIcon());
    } else if (back == Back::downArrow) {
        _back->setIcon(QIcon(Look::picture(QStringLiteral("assets/arrow_down.png"))));
        // The downward picture is shown smaller, at 18 pixels.
        _back->setIconSize(QSize(18, 18));
    }
    // With Back::none the button stays in its slot, hidden; the slot's fixed width still reserves
    // the space, so the title stays centred.
    _back->setVisible(back != Back::none);
    connect(_back, &QToolButton::clicked, this, &TitleBar::backClicked);

    _title = new QLabel(title);
    _title->setFont(Look::font(62, true));
    _title->setAlignment(Qt::AlignCenter);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, Look::text);
    _title->setPalette(palette);

    _rightSlot = new QWidget;
    // Both slots start at the back button's fixed 36 pixels.
    _rightSlot->setFixedWidth(_back->width());
    auto* rightLayout = new QHBoxLayout(_rightSlot);
    rightLayout->setContentsMargins(0, 0, 0, 0);

    _leftSlot = new QWidget;
    _leftSlot->setFixedWidth(_back->width());
    auto* leftLayout = new QHBoxLayout(_leftSlot);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(_back);

    layout->addWidget(_leftSlot);
    layout->addWidget(_title, 1);
    layout->addWidget(_rightSlot);
}

QString TitleBar::title() const {
    return _title->text();
}

void TitleBar::setAction(QWidget* action) {
    _rightSlot->layout()->addWidget(action);
    // Both ends keep the same width so that the title stays centred.
    const int width = std::max(_back->width(), action->sizeHint().width());
    _rightSlot->setFixedWidth(width);
    _leftSlot->setFixedWidth(width);
}
