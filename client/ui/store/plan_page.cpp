/*
 * Builds the plan page: a back-arrow page whose whole body, with no margins, is one
 * SlidingCardsView made from the screen context.
 */
#include "plan_page.h"

#include <QVBoxLayout>

#include "ui/store/sliding_cards.h"

PlanPage::PlanPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("会员购买"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("PlanPage"));
    _view = new SlidingCardsView(screens);
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
}
