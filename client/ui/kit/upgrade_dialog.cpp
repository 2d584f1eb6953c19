/*
 * Builds a two-button prompt; each button closes the enclosing overlay and then emits its signal.
 * open places a new dialog in an overlay dialog, and ask picks the title and text for a model
 * prompt. ask then ties confirmed to the model's download and cancelled to declining that prompt.
 */
#include "upgrade_dialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"

UpgradeDialog::UpgradeDialog(const QString& title, const QString& text) {
    setObjectName(QStringLiteral("UpgradeDialog"));
    _title = Look::centredLabel(title, Look::font(62, true), Look::text);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    // The offer's lines come from the service: plain text only.
    _text = new QLabel(text);
    _text->setObjectName(QStringLiteral("dialogText"));
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setFont(Look::font(50));
    Look::setTextColour(_text, QColor::fromRgba(0xFF444444));
    _cancel = Look::textButton(QStringLiteral("取消"), Look::textMuted, QStringLiteral("cancelButton"));
    _confirm = Look::textButton(QStringLiteral("确定"), Look::accent, QStringLiteral("confirmButton"));
    // The dialog is closed before the signal, so handlers run after this dialog is already
    // dismissed.
    connect(_cancel, &QPushButton::clicked, this, [this] {
        dismiss();
        emit cancelled();
    });
    connect(_confirm, &QPushButton::clicked, this, [this] {
        dismiss();
        emit confirmed();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_cancel, 1);
    buttons->addWidget(_confirm, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 10);
    layout->setSpacing(14);
    layout->addWidget(_title);
    layout->addWidget(_text);
    layout->addLayout(buttons);
}

UpgradeDialog* UpgradeDialog::open(QWidget* context, const QString& title, const QString& text) {
    auto* content = new UpgradeDialog(title, text);
    OverlayDialog::open(context, content, dialogWidth, true);
    return content;
}

UpgradeDialog* UpgradeDialog::ask(QWidget* context, UpgradeModel& model, UpgradeModel::Prompt prompt) {
    QString title;
    QString text;
    switch (prompt) {
    // Both offers take their text from the model; the two retry prompts use fixed text.
    case UpgradeModel::Prompt::requiredOffer:
        title = QStringLiteral("需要更新才能使用");
        text = model.offerText();
        break;
    case UpgradeModel::Prompt::optionalOffer:
        title = QStringLiteral("有更新的版本可用");
        text = model.offerText();
        break;
    case UpgradeModel::Prompt::downloadRetry:
        title = QStringLiteral("下载提示");
        text = QStringLiteral("获取文件失败，是否重试？");
        break;
    case UpgradeModel::Prompt::signatureRetry:
        title = QStringLiteral("安装提示");
        text = QStringLiteral("安装包签名校验失败，已删除。\n是否重新下载？");
        break;
    }
    UpgradeDialog* dialog = open(context, title, text);
    // Checked before each use, so a click after the model is gone does nothing.
    QPointer<UpgradeModel> upgrade(&model);
    connect(dialog, &UpgradeDialog::confirmed, &model, [upgrade] {
        if (upgrade) {
            detach(upgrade->download(), "installer download");
        }
    });
    // The prompt is captured by value so decline learns which prompt was refused.
    connect(dialog, &UpgradeDialog::cancelled, &model, [upgrade, prompt] {
        if (upgrade) {
            upgrade->decline(prompt);
        }
    });
    return dialog;
}

QString UpgradeDialog::title() const {
    return _title->text();
}

QString UpgradeDialog::text() const {
    return _text->text();
}

void UpgradeDialog::dismiss() {
    // Does nothing when the dialog is not inside an overlay.
    if (Overlay* dialog = Overlay::enclosing(this)) {
        dialog->dismiss();
    }
}
