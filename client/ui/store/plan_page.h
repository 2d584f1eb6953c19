// The plan screen (route "/plan"): a page titled "会员购买" whose content is the plan view. UI thread only.
#pragma once

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_context.h"

class SlidingCardsView;

class PlanPage : public PlainPage {
    Q_OBJECT
public:
    explicit PlanPage(ScreenContext& screens, QWidget* parent = nullptr);

    SlidingCardsView* view() const { return _view; }

private:
    SlidingCardsView* _view = nullptr;
};
