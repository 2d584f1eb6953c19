/*
 * Builds a notice dialog: a centred, word-wrapped title, a wrapped body and one accent button that
 * dismisses the overlay the content sits in. The constructor is private, so open is the only way
 * to create one, and it hands the new content to OverlayDialog::open.
 */
#include "notice_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"

NoticeDialog::NoticeDialog(const QString& title, const QString& notice) {
    setObjectName(QStringLiteral("NoticeDialog"));
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText); // the service's text, never markup
    heading->setObjectName(QStringLiteral("noticeTitle"));
    heading->setFont(Look::font(62, true));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    auto* body = new QLabel(notice);
    // The body is plain text as well.
    body->setTextFormat(Qt::PlainText);
    body->setObjectName(QStringLiteral("noticeBody"));
    body->setFont(Look::font(50));
    body->setWordWrap(true);
    Look::setTextColour(body, QColor::fromRgba(0xFF444444));
    QPushButton* button = Look::accentButton(QStringLiteral("我知道了"), QStringLiteral("noticeOk"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 20);
    layout->setSpacing(14);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addSpacing(4);
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] {
        // If no enclosing overlay is found, the click does nothing.
        if (Overlay* dialog = Overlay::enclosing(this)) {
            dialog->dismiss();
        }
    });
}

// Returns whatever OverlayDialog::open gives back for the new content.
OverlayDialog* NoticeDialog::open(QWidget* context, const QString& title, const QString& notice) {
    return OverlayDialog::open(context, new NoticeDialog(title, notice), 320);
}
