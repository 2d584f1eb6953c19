/*
 * Builds the privacy agreement shown before a VPN connection is allowed. It holds a logo, a
 * heading, scrolling rich-text paragraphs on the data used, a privacy policy link and an agree
 * button. The link opens privacyUrl in the system browser. The button only emits agreed; storing
 * the consent and closing the sheet are left to whoever opened it.
 */
#include "vpn_agreement_sheet.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/look.h"

namespace {

QString bold(const QString& text) {
    // The text is HTML-escaped before it is wrapped, so its characters can't break the paragraph's
    // rich text.
    return u"<b>" + text.toHtmlEscaped() + u"</b>";
}

QLabel* paragraph(const QString& html) {
    auto* label = new QLabel(html);
    // Rich text is forced so the <b> and <a> markup renders instead of Qt guessing the format.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(Look::font(48));
    label->setStyleSheet(QStringLiteral("color: #333333;"));
    return label;
}

} // namespace

VpnAgreementSheet::VpnAgreementSheet(const QString& privacyUrl, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VpnAgreementSheet"));
    auto* logo = new QLabel;
    QPixmap logoPicture = Look::picture(QStringLiteral("assets/quorine-logo.png"));
    // A pixel ratio of width/56 makes the logo draw 56 logical pixels wide whatever its file size;
    // for example, a 168 px image gets ratio 3.
    logoPicture.setDevicePixelRatio(logoPicture.width() / 56.0);
    logo->setPixmap(logoPicture);
    logo->setAlignment(Qt::AlignCenter);

    auto* heading = new QLabel(QStringLiteral("我们重视您的隐私"));
    heading->setFont(Look::font(68, true));
    heading->setAlignment(Qt::AlignCenter);

    // The href value isn't used, because the click handler always opens privacyUrl. The angle
    // brackets are written as entities because the label is rich text.
    const QString link = QStringLiteral("<a href=\"privacy\" style=\"color: %1; text-decoration: none;\"><b>%2</b></a>")
                             .arg(Look::accent.name(), QStringLiteral("&lt;隐私政策&gt;"));
    auto* closing =
        paragraph(QStringLiteral("除此之外，我们不再获取其他任何数据。详情请阅读") + link + QStringLiteral("的内容。"));
    closing->setObjectName(QStringLiteral("privacyLink"));
    // Links respond to the mouse only, not to keyboard focus.
    closing->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    closing->setCursor(Qt::PointingHandCursor);
    connect(closing, &QLabel::linkActivated, this, [privacyUrl] { QDesktopServices::openUrl(QUrl(privacyUrl)); });

    auto* texts = new QWidget;
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(10);
    textLayout->addWidget(paragraph(QStringLiteral("请您同意我们收集和使用一些必要数据，以便为您提供顺畅稳定的VPN体验。"
                                                   "我们会完全透明化处理您同意提供的这些数据。数据包括：")));
    textLayout->addWidget(
        paragraph(QStringLiteral("打开VPN是为了将") + bold(QStringLiteral("您的网络数据")) +
                  QStringLiteral("转发到代理服务上，以实现加速的目的。程序并不会解析和监测这些网络数据。")));
    textLayout->addWidget(
        paragraph(QStringLiteral("服务器会记录") + bold(QStringLiteral("您的电子邮箱地址")) +
                  QStringLiteral("，便于让您正常登录，帮助您修改密码，以及给您发送重要的服务通知。")));
    textLayout->addWidget(paragraph(QStringLiteral("应用在请求服务时，会发送汇总的匿名应用使用数据，如") +
                                    bold(QStringLiteral("您的设备和操作系统版本")) +
                                    QStringLiteral("给服务器，便于高效的排除故障和改进我们的应用。")));
    textLayout->addWidget(closing);
    textLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(texts);
    // Resizable content with the horizontal bar off makes the paragraphs wrap to the sheet width
    // and scroll only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selector also paints the viewport and the text widget inside it white, not only the
    // frame.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));

    auto* agree = new QPushButton(QStringLiteral("同意并继续"));
    agree->setObjectName(QStringLiteral("agreeButton"));
    agree->setCursor(Qt::PointingHandCursor);
    agree->setFixedHeight(44);
    agree->setFont(Look::font(56, true));
    agree->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 22px; }"
                       "QPushButton:pressed { background: %2; }")
            .arg(Look::accent.name(), Look::accent.darker(115).name()));
    connect(agree, &QPushButton::clicked, this, &VpnAgreementSheet::agreed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(logo);
    layout->addWidget(heading);
    // Only the scrolling text takes extra height; the logo, heading and agree button keep their
    // size.
    layout->addWidget(scroll, 1);
    layout->addWidget(agree);
}
