// The privacy consent asked once per store on the three credential screens (login, registration, password reset)
// before their first request. The registration and reset screens word the first paragraph slightly differently.
#pragma once

#include "ui/kit/agreement_sheet.h"

class ConsentSheet : public AgreementSheet {
    Q_OBJECT
public:
    enum class Variant { login, registration, reset };

    static constexpr double heightFraction = 0.68;

    explicit ConsentSheet(Variant variant, QWidget* parent = nullptr);

    // Opens the sheet over `context`; it cannot be dragged away, a tap outside or Esc closes it without consent.
    static ConsentSheet* open(QWidget* context, Variant variant);
};
