// The data-use agreement shown before the very first connection: what the client collects and why, a link to the
// privacy policy, and "同意并继续".
#pragma once

#include "ui/kit/agreement_sheet.h"

class VpnAgreementSheet : public AgreementSheet {
    Q_OBJECT
public:
    // `privacyUrl` opens in the system browser from the link.
    explicit VpnAgreementSheet(const QString& privacyUrl, QWidget* parent = nullptr);
};
