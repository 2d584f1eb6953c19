// The hot-sites row of the power panel: opens the service's hot-sites page in a sheet. UI thread only.
#pragma once

#include "ui/home/row_button.h"
#include "ui/kit/screen_context.h"

class HomeWeb : public RowButton {
    Q_OBJECT
public:
    // `screens` outlives the row.
    explicit HomeWeb(ScreenContext& screens, QWidget* parent = nullptr);

    // The configuration's "popularUrl" once it is held, otherwise the built-in hot-sites address.
    QString url() const;

private:
    ScreenContext& _screens;
};
