/*
 * Builds the data-use agreement from the shared agreement sheet. Three fixed paragraphs with bold
 * runs go through the base constructor, then a closing paragraph with the privacy-policy link is
 * appended below them. Clicking that link hands the given address to AppTool::openInBrowser.
 */
#include "vpn_agreement_sheet.h"

#include <QLabel>

#include "ui/kit/app_tool.h"
#include "ui/kit/look.h"

VpnAgreementSheet::VpnAgreementSheet(const QString& privacyUrl, QWidget* parent)
    : AgreementSheet(QStringLiteral("我们重视您的隐私"),
                     {QStringLiteral("请您同意我们收集和使用一些必要数据，以便为您提供顺畅稳定的VPN体验。"
                                     "我们会完全透明化处理您同意提供的这些数据。数据包括："),
                      QStringLiteral("打开VPN是为了将") + bold(QStringLiteral("您的网络数据")) +
                          QStringLiteral("转发到代理服务上，以实现加速的目的。程序并不会解析和监测这些网络数据。"),
                      QStringLiteral("服务器会记录") + bold(QStringLiteral("您的电子邮箱地址")) +
                          QStringLiteral("，便于让您正常登录，帮助您修改密码，以及给您发送重要的服务通知。"),
                      QStringLiteral("应用在请求服务时，会发送汇总的匿名应用使用数据，如") +
                          bold(QStringLiteral("您的设备和操作系统版本")) +
                          QStringLiteral("给服务器，便于高效的排除故障和改进我们的应用。")},
                     parent) {
    setObjectName(QStringLiteral("VpnAgreementSheet"));
    // The href is a fixed placeholder: the click handler never reads it and opens privacyUrl
    // instead. The angle brackets in the link text are already escaped, so the label shows them
    // literally.
    const QString link = QStringLiteral("<a href=\"privacy\" style=\"color: %1; text-decoration: none;\"><b>%2</b></a>")
                             .arg(Look::accent.name(), QStringLiteral("&lt;隐私政策&gt;"));
    QLabel* closing = addParagraph(QStringLiteral("除此之外，我们不再获取其他任何数据。详情请阅读") + link +
                                   QStringLiteral("的内容。"));
    closing->setObjectName(QStringLiteral("privacyLink"));
    closing->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    closing->setCursor(Qt::PointingHandCursor);
    connect(closing, &QLabel::linkActivated, this, [this, privacyUrl] { AppTool::openInBrowser(this, privacyUrl); });
}
