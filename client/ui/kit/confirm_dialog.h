// A centred dialog with a title, one line of text and the buttons "取消" and "确定". "取消", Esc and nothing else
// close it without effect; "确定" runs the given action, then closes it. UI thread only.
#pragma once

#include <functional>

#include <QWidget>

class OverlayDialog;
class QPushButton;

class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 300;

    static OverlayDialog* open(QWidget* context, const QString& title, const QString& text,
                               std::function<void()> onConfirm);

    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* confirmButton() const { return _confirm; }

private:
    ConfirmDialog(const QString& title, const QString& text, std::function<void()> onConfirm);
    void _close();

    QPushButton* _cancel = nullptr;
    QPushButton* _confirm = nullptr;
};
