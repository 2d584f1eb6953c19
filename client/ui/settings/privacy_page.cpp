/*
 * Builds the first-start privacy agreement as one white column: fixed paragraphs, two links that
 * open the terms and privacy addresses in the browser, and the agree and refuse buttons. A press
 * on either button goes through _answer. _answer keeps the _answered mark, turns both buttons pale
 * and emits agreed or refused once.
 */
#include "privacy_page.h"

#include "ui/kit/app_tool.h"
#include "ui/kit/look.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* link(const QString& text, const QString& address) {
    // The href is only "#"; the lambda ignores the activated link and opens the captured address
    // instead. The text is HTML-escaped, so a title holding "<" or "&" shows literally.
    auto* label = new QLabel(QStringLiteral("<a href=\"#\" style=\"color:%1; text-decoration:none\">%2</a>")
                                 .arg(Look::accent.name(), text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    QFont font = Look::font(52);
    // The point size replaces the size that Look::font(52) chose and keeps its other attributes.
    font.setPointSize(12);
    label->setFont(font);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [label, address] { AppTool::openInBrowser(label, address); });
    return label;
}

// The agreement's text: 12 points in the near-black of every text.
QLabel* paragraph(const QString& html) {
    QLabel* label = Look::paragraph(html);
    QFont font = label->font();
    font.setPointSize(12);
    label->setFont(font);
    Look::setTextColour(label, Look::text);
    label->setContentsMargins(0, 2, 0, 2);
    return label;
}

// Blue until the page is answered, pale afterwards.
void paint(QPushButton* button, const QColor& fill) {
    // The sheet replaces any earlier one. The radius of 20 is half the fixed height of 40 set in
    // the constructor, so both ends are fully round.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                         "border-radius: 20px; }")
                              .arg(fill.name()));
}

} // namespace

PrivacyPage::PrivacyPage(const QString& termsUrl, const QString& privacyUrl, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PrivacyPage"));
    // Without the automatic fill the white Window colour of the palette would not be painted
    // behind the column.
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::white);
    setPalette(look);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 32);
    column->addWidget(paragraph(QStringLiteral("亲爱的用户，感谢您信任并使用Quorine加速器!")));
    column->addWidget(paragraph(QStringLiteral("我们重视您的隐私，因此根据相关法律制定了《服务协议》和《隐私政策》，请"
                                               "您在点击同意之前仔细阅读并充分理解相关条款，"
                                               "重点内容将在下方说明，方便您了解自己的权益。")));
    column->addWidget(paragraph(QStringLiteral("<b>【重点】</b>我们将通过隐私政策向您说明：")));
    column->addWidget(paragraph(QStringLiteral(
        "<b>1、</"
        "b>"
        "为了更好地为您提供服务，我们会根据您的授权内容，收集对应的必要信息（例如注册需要的手机号码、设备信息等）。")));
    column->addWidget(
        paragraph(QStringLiteral("<b>2、</b>未经您的同意，我们不会将上述信息共享给第三方或用于您未授权的其他用途。")));
    column->addWidget(paragraph(QStringLiteral("Quorine将会一如既往坚守使命，为您提供更优质的加速服务！")));
    column->addWidget(link(QStringLiteral("《服务条款》"), termsUrl));
    column->addWidget(link(QStringLiteral("《隐私政策》"), privacyUrl));
    column->addStretch();

    _agreeButton = Look::accentButton(QStringLiteral("同意并继续"), QStringLiteral("agreeButton"));
    _refuseButton = Look::accentButton(QStringLiteral("不同意并退出"), QStringLiteral("refuseButton"));
    for (QPushButton* button : {_agreeButton, _refuseButton}) {
        button->setFixedSize(240, 40);
        paint(button, Look::accent);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    connect(_agreeButton, &QPushButton::clicked, this, [this] { _answer(true); });
    connect(_refuseButton, &QPushButton::clicked, this, [this] { _answer(false); });
}

void PrivacyPage::_answer(bool agree) {
    // The mark is checked first, so a second press, even on the other button, emits nothing.
    if (_answered) {
        return;
    }
    _answered = true;
    // The answered mark: both buttons pale; further presses do nothing.
    for (QPushButton* button : {_agreeButton, _refuseButton}) {
        paint(button, Look::accentPale);
    }
    if (agree) {
        emit agreed();
    } else {
        emit refused();
    }
}
