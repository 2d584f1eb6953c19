// The web page screen: a title bar over a web panel that stays on its start address. Opened by the route
// "/web-view" (user centre, about page) and in the hot-sites sheet, where the title "热门网址" gives it the down
// arrow of a sheet instead of the back arrow. UI thread only.
#pragma once

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_context.h"

class WebPanel;

class MyWebViewWidget : public PlainPage {
    Q_OBJECT
    Q_PROPERTY(QString titleName READ titleName CONSTANT)
    Q_PROPERTY(QString url READ url CONSTANT)
public:
    MyWebViewWidget(ScreenContext& screens, const QString& titleName, const QString& url, QWidget* parent = nullptr);

    QString titleName() const { return _titleName; }
    QString url() const { return _url; }
    WebPanel* panel() const { return _panel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString _titleName;
    QString _url;
    WebPanel* _panel = nullptr;
    bool _opened = false;
};
