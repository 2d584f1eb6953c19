// The dialogs of the upgrade: a title, a text of a few lines and the buttons "取消" and "确定". Each button emits
// its signal and closes the dialog; a tap outside the dialog or Esc closes it without either. UI thread only.
#pragma once

#include <QWidget>

#include "core/upgrade/upgrade_model.h"

class QLabel;
class QPushButton;

class UpgradeDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 320;

    // Opens the dialog centred over the window of `context`.
    static UpgradeDialog* open(QWidget* context, const QString& title, const QString& text);
    // The dialog of one of the model's prompts: "确定" starts the download, "取消" declines the prompt.
    static UpgradeDialog* ask(QWidget* context, UpgradeModel& model, UpgradeModel::Prompt prompt);

    QString title() const;
    QString text() const;
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* confirmButton() const { return _confirm; }
    // Closes the dialog without either signal.
    void dismiss();

signals:
    void cancelled();
    void confirmed();

private:
    UpgradeDialog(const QString& title, const QString& text);

    QLabel* _title = nullptr;
    QLabel* _text = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _confirm = nullptr;
};
