// The help centre (route "/helpPage", parameter "url"): the service's help page in the embedded web panel, and
// "意见反馈" at the right of the title bar. UI thread only.
#pragma once

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_context.h"

class QPushButton;
class WebPanel;

class HelpPage : public PlainPage {
    Q_OBJECT
public:
    // Shown instead of a page when the service gave no help address.
    static const QString& noAddressText();

    explicit HelpPage(ScreenContext& screens, const QString& url, QWidget* parent = nullptr);

    QString url() const { return _url; }
    QPushButton* feedbackButton() const { return _feedback; }
    WebPanel* webPanel() const { return _web; }

private:
    QString _url;
    QPushButton* _feedback = nullptr;
    WebPanel* _web = nullptr;
};
