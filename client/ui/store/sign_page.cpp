/*
 * Builds a fixed check-in page. Under a back-arrow title sits one card holding a heading row, a
 * five-column grid, a centred sign button and a muted note. Only the first day's tile is placed in
 * the grid. dayTile stacks a right-aligned day tag, a gift picture and a "+1" line inside a
 * CardFrame.
 */
#include "sign_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/store/card_frame.h"

namespace {

// The first day's tile: "第1天" in its top-right corner, a gift and "+1".
QWidget* dayTile() {
    auto* tile = new CardFrame;
    tile->setObjectName(QStringLiteral("dayTile"));
    tile->setColours(Look::accentPale, Look::rowFill);
    auto* gift = new QLabel;
    gift->setPixmap(
        Look::picture(QStringLiteral("assets/free.png")).scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    gift->setAlignment(Qt::AlignCenter);
    QLabel* tag = Look::centredLabel(QStringLiteral("第1天"), Look::font(30), Qt::white);
    tag->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 6px; padding: 1px 4px;").arg(Look::accent.name()));
    auto* tagRow = new QHBoxLayout;
    // The stretch ahead of the tag pushes it to the tile's right edge.
    tagRow->addStretch(1);
    tagRow->addWidget(tag);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(3, 3, 3, 6);
    layout->setSpacing(2);
    layout->addLayout(tagRow);
    layout->addWidget(gift);
    layout->addWidget(Look::centredLabel(QStringLiteral("+1"), Look::font(44, true), Look::accent));
    return tile;
}

} // namespace

SignPage::SignPage(QWidget* parent) : PlainPage(QStringLiteral("签到领会员"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("SignPage"));
    QLabel* heading = Look::centredLabel(QStringLiteral("签到领好礼"), Look::font(60, true), Look::text);
    QLabel* motto = Look::centredLabel(QStringLiteral("|  坚持签到福利更多"), Look::font(44), Look::textMuted);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    headingRow->addWidget(heading);
    headingRow->addWidget(motto);
    headingRow->addStretch(1);

    // Five columns of tiles two wide to three high; only the first day is there.
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    // Splits 420 less two 28 margins and four 8-pixel gaps among five columns: (420 − 56 − 32) / 5
    // = 66 by integer division, so the tile is 66 by 99.
    const int tileWidth = (420 - 2 * 28 - (gridColumns - 1) * 8) / gridColumns;
    QWidget* first = dayTile();
    first->setFixedSize(tileWidth, tileWidth * 3 / 2);
    grid->addWidget(first, 0, 0);
    for (int column = 0; column < gridColumns; ++column) {
        // Every column gets the tile's width as its minimum, not only the filled first one, so the
        // lone tile keeps its place in a five-wide grid.
        grid->setColumnMinimumWidth(column, tileWidth);
    }

    _sign = Look::accentButton(QStringLiteral("签到"), QStringLiteral("signButton"));
    _sign->setFixedWidth(200);
    QLabel* note =
        Look::centredLabel(QStringLiteral("请输入您的邮箱，方便我们联系您"), Look::font(44), Look::textMuted);

    auto* card = new CardFrame;
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(14, 16, 14, 20);
    inner->setSpacing(16);
    inner->addLayout(headingRow);
    inner->addLayout(grid);
    // The button is centred at its fixed width of 200 instead of spreading across the card.
    inner->addWidget(_sign, 0, Qt::AlignHCenter);
    inner->addWidget(note);

    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(card);
    layout->addStretch(1);
}
