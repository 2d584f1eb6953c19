/*
 * Builds the help centre: a white page whose whole body is one web panel opening the given
 * address, with a feedback text button in the title bar that asks navigation for the feedback
 * screen.
 */
#include "help_page.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_context.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/web_panel.h"

const QString& HelpPage::noAddressText() {
    static const QString text = QStringLiteral("暂时无法获取帮助页面，请检查网络后重新打开");
    return text;
}

HelpPage::HelpPage(ScreenContext& screens, const QString& url, QWidget* parent)
    : PlainPage(QStringLiteral("帮助中心"), TitleBar::Back::arrow, parent), _url(url) {
    setObjectName(QStringLiteral("HelpPage"));
    setProperty("url", url);
    setBodyColour(Qt::white);
    _feedback = Look::textButton(QStringLiteral("意见反馈"), Look::accent, QStringLiteral("feedbackButton"));
    connect(_feedback, &QPushButton::clicked, this,
            [this, &navigation = screens.navigation] { detach(navigation.goFeedback(this), "feedback"); });
    titleBar()->setAction(_feedback);
    _web = new WebPanel(screens.app.networks());
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_web);
    _web->open(url, noAddressText());
}
