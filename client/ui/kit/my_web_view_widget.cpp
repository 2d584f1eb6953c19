#include "my_web_view_widget.h"

#include <QVBoxLayout>

#include "core/app_context.h"
#include "ui/kit/web_panel.h"

namespace {

TitleBar::Back backFor(const QString& titleName) {
    return titleName == u"热门网址" ? TitleBar::Back::downArrow : TitleBar::Back::arrow;
}

} // namespace

MyWebViewWidget::MyWebViewWidget(ScreenContext& screens, const QString& titleName, const QString& url, QWidget* parent)
    : PlainPage(titleName, backFor(titleName), parent), _titleName(titleName), _url(url) {
    setObjectName(QStringLiteral("MyWebViewWidget"));
    setBodyColour(Qt::white);
    _panel = new WebPanel(screens.app.networks());
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_panel);
}

void MyWebViewWidget::showEvent(QShowEvent* event) {
    PlainPage::showEvent(event);
    // The web engine starts with the first page that is actually shown, not when a route merely builds one.
    if (!_opened) {
        _opened = true;
        _panel->open(_url, QStringLiteral("暂无可显示的页面"));
    }
}
