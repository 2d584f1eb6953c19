/*
 * Builds the content of a notice overlay: a bold centred title, a wrapped grey body and a rounded
 * accent button that closes the enclosing overlay. open() wraps a new instance in an OverlayDialog
 * over the given widget.
 */
#include "notice_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/look.h"
#include "app/overlay_dialog.h"

NoticeDialog::NoticeDialog(const QString& title, const QString& notice) {
    setObjectName(QStringLiteral("NoticeDialog"));
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("noticeTitle"));
    heading->setFont(Look::font(62, true));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    auto* body = new QLabel(notice);
    body->setObjectName(QStringLiteral("noticeBody"));
    body->setFont(Look::font(50));
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: #444444;"));
    auto* button = new QPushButton(QStringLiteral("我知道了"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(40);
    button->setFont(Look::font(54, true));
    // The pressed colour is the accent passed through darker(115), which divides its brightness by
    // 1.15, about 13% darker.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 20px; }"
                       "QPushButton:pressed { background: %2; }")
            .arg(Look::accent.name(), Look::accent.darker(115).name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 20);
    layout->setSpacing(14);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addSpacing(4);
    layout->addWidget(button);
    button->setObjectName(QStringLiteral("noticeOk"));
    // The button closes whichever overlay encloses this widget, so it doesn't depend on how the
    // dialog was opened; outside an overlay the press does nothing.
    connect(button, &QPushButton::clicked, this, [this] {
        if (Overlay* dialog = Overlay::enclosing(this)) {
            dialog->dismiss();
        }
    });
}

OverlayDialog* NoticeDialog::open(QWidget* context, const QString& title, const QString& notice) {
    return OverlayDialog::open(context, new NoticeDialog(title, notice), 320);
}
