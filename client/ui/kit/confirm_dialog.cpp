/*
 * Builds the content of a confirm dialog and opens it centred in an OverlayDialog of fixed width.
 * Both buttons close the dialog by dismissing the overlay that encloses this widget. The confirm
 * button runs the caller's action first.
 */
#include "confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"

ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, std::function<void()> onConfirm) {
    setObjectName(QStringLiteral("ConfirmDialog"));
    QLabel* heading = Look::centredLabel(title, Look::font(62, true), Look::text);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QLabel* body = Look::centredLabel(text, Look::font(52), QColor::fromRgba(0xFF444444));
    body->setObjectName(QStringLiteral("dialogText"));
    body->setWordWrap(true);
    _cancel = Look::textButton(QStringLiteral("取消"), Look::textMuted, QStringLiteral("cancelButton"));
    _confirm = Look::textButton(QStringLiteral("确定"), Look::accent, QStringLiteral("confirmButton"));
    connect(_cancel, &QPushButton::clicked, this, &ConfirmDialog::_close);
    // The action runs before the dismiss. The std::function is held by copy in the lambda for as
    // long as the connection lasts.
    connect(_confirm, &QPushButton::clicked, this, [this, onConfirm] {
        onConfirm();
        _close();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_cancel, 1);
    buttons->addWidget(_confirm, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 10);
    layout->setSpacing(14);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addLayout(buttons);
}

void ConfirmDialog::_close() {
    // Does nothing when this widget is not inside an overlay.
    if (Overlay* dialog = Overlay::enclosing(this)) {
        dialog->dismiss();
    }
}

OverlayDialog* ConfirmDialog::open(QWidget* context, const QString& title, const QString& text,
                                   std::function<void()> onConfirm) {
    OverlayDialog* dialog =
        OverlayDialog::open(context, new ConfirmDialog(title, text, std::move(onConfirm)), dialogWidth);
    // Lets Esc close the dialog without running the action.
    dialog->setCancelWithEscape(true);
    return dialog;
}
