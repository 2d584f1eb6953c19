/*
 * Lays out an agreement sheet as a logo, a heading, a scrolling column of rich-text paragraphs and
 * an agree button whose click re-emits agreed(). Subclasses pass their paragraphs to the
 * constructor and may append more with addParagraph. Each paragraph is kept above the column's
 * closing stretch, so the text stays packed at the top.
 */
#include "agreement_sheet.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/kit/look.h"

// Escapes the run first, so a run containing < or & shows literally inside the rich-text
// paragraph.
QString AgreementSheet::bold(const QString& text) {
    return u"<b>" + text.toHtmlEscaped() + u"</b>";
}

AgreementSheet::AgreementSheet(const QString& heading, const QStringList& paragraphs, QWidget* parent)
    : QWidget(parent) {
    auto* logo = new QLabel;
    QPixmap logoPicture = Look::picture(QStringLiteral("assets/quorine-logo.png"));
    // Sets the ratio so the logo shows 56 logical pixels wide whatever its pixel width: a
    // 168-pixel picture gets ratio 3.
    logoPicture.setDevicePixelRatio(logoPicture.width() / 56.0);
    logo->setPixmap(logoPicture);
    logo->setAlignment(Qt::AlignCenter);

    auto* title = Look::centredLabel(heading, Look::font(68, true), Look::text);
    title->setObjectName(QStringLiteral("sheetHeading"));

    auto* texts = new QWidget;
    _texts = new QVBoxLayout(texts);
    _texts->setContentsMargins(0, 0, 0, 0);
    _texts->setSpacing(10);
    for (const QString& text : paragraphs) {
        addParagraph(text);
    }
    // The stretch goes in only after the constructor's paragraphs, so those are appended in order
    // and later ones are inserted above it.
    _texts->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(texts);
    // The column follows the viewport's width and the horizontal bar is off, so long paragraphs
    // wrap and only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));

    _agree = Look::accentButton(QStringLiteral("同意并继续"), QStringLiteral("agreeButton"));
    connect(_agree, &QPushButton::clicked, this, &AgreementSheet::agreed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(logo);
    layout->addWidget(title);
    layout->addWidget(scroll, 1);
    layout->addWidget(_agree);
}

QLabel* AgreementSheet::addParagraph(const QString& html) {
    QLabel* label = Look::paragraph(html);
    label->setObjectName(QStringLiteral("sheetParagraph"));
    // Before the stretch, when there is one.
    const int stretchAt = _texts->count() > 0 && _texts->itemAt(_texts->count() - 1)->spacerItem() ? _texts->count() - 1
                                                                                                   : _texts->count();
    _texts->insertWidget(stretchAt, label);
    return label;
}
