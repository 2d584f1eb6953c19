/*
 * Builds the coupon dialog: a close button, a title, a scrolling grid of coupon tiles three to a
 * row and a "领取" button, inside an OverlayDialog opened over the caller's window. The tiles only
 * show text; both buttons just dismiss the overlay that holds the dialog.
 */
#include "coupon_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"

namespace {

constexpr int tileWidth = 80;
// An 80-pixel width gives a 96-pixel height, the 5 by 6 shape.
constexpr int tileHeight = tileWidth * 6 / 5;

// One coupon on its background picture, 5 wide to 6 high, with rounded corners.
class CouponTile : public QWidget {
public:
    explicit CouponTile(const QString& text) : _text(text) {
        setObjectName(QStringLiteral("couponTile"));
        setFixedSize(tileWidth, tileHeight);
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // The rounded clip, with a radius of 8, makes the background picture's corners round too.
        painter.setClipPath(shape);
        painter.drawPixmap(rect(), Look::picture(QStringLiteral("assets/coupon_bg.jpg")));
        painter.setPen(Qt::white);
        painter.setFont(Look::font(78, true));
        // The amount is centred in the top two thirds of the tile: the top 64 pixels of 96.
        painter.drawText(QRect(0, 0, width(), height() * 2 / 3), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

} // namespace

QString OrderFreightDialog::tileText(const CouponEntity& coupon) {
    // With no amount the tile reads just "$".
    return u"$" + QString::fromStdString(coupon.amount.value_or(std::string()));
}

OverlayDialog* OrderFreightDialog::open(QWidget* context, std::vector<CouponEntity> coupons) {
    // The dialog is opened 320 wide.
    return OverlayDialog::open(context, new OrderFreightDialog(context, std::move(coupons)), 320);
}

OrderFreightDialog::OrderFreightDialog(QWidget* context, std::vector<CouponEntity> coupons)
    : _coupons(std::move(coupons)), _context(context) {
    setObjectName(QStringLiteral("OrderFreightDialog"));
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("couponClose"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setIcon(QIcon(Look::picture(QStringLiteral("assets/round_close.png"))));
    close->setIconSize(QSize(26, 26));
    close->setStyleSheet(QStringLiteral("QToolButton { background: #C9CDD4; border-radius: 15px; border: none; }"));
    close->setFixedSize(30, 30);
    connect(close, &QToolButton::clicked, this, &OrderFreightDialog::_close);

    auto* title = new QLabel(QStringLiteral("领取优惠券"));
    title->setFont(Look::font(66, true));
    title->setAlignment(Qt::AlignCenter);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    for (std::size_t i = 0; i < _coupons.size(); ++i) {
        // Coupon i goes to row i / 3, column i % 3: the fifth coupon (i = 4) lands in row 1,
        // column 1.
        grid->addWidget(new CouponTile(tileText(_coupons[i])), int(i / columns), int(i % columns));
    }
    auto* tiles = new QWidget;
    tiles->setLayout(grid);
    auto* scroll = new QScrollArea;
    scroll->setWidget(tiles);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAlignment(Qt::AlignHCenter);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are rounded up: seven coupons need three rows.
    const int rows = int((_coupons.size() + columns - 1) / columns);
    // The area shows at most three rows of tile height plus 10 spacing, plus 4: two rows give 216,
    // five rows are held at 322 and the rest scroll; no coupons give 4.
    scroll->setFixedHeight(std::min(rows, 3) * (tileHeight + 10) + 4);

    QPushButton* take = Look::accentButton(QStringLiteral("领取"), QStringLiteral("couponTake"), Look::couponRed);
    // Taking only closes the dialog; no request is made.
    connect(take, &QPushButton::clicked, this, &OrderFreightDialog::_close);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 12, 18, 20);
    layout->setSpacing(12);
    layout->addLayout(top);
    layout->addWidget(title);
    layout->addWidget(scroll);
    layout->addWidget(take);
}

void OrderFreightDialog::_close() {
    // Dismisses the overlay that holds the dialog; outside one, nothing happens.
    if (Overlay* dialog = Overlay::enclosing(this)) {
        dialog->dismiss();
    }
}
