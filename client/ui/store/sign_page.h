// The check-in screen (route "/signPage"): a fixed page that invites a daily check-in; nothing on it acts or is
// sent. UI thread only.
#pragma once

#include "ui/kit/plain_page.h"

class QPushButton;

class SignPage : public PlainPage {
    Q_OBJECT
public:
    static constexpr int gridColumns = 5;

    explicit SignPage(QWidget* parent = nullptr);

    QPushButton* signButton() const { return _sign; }

private:
    QPushButton* _sign = nullptr;
};
