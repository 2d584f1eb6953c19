// The service's notice, shown once at start: title, text and "我知道了". Only the button closes it.
#pragma once

#include <QWidget>

class OverlayDialog;

class NoticeDialog : public QWidget {
    Q_OBJECT
public:
    static OverlayDialog* open(QWidget* context, const QString& title, const QString& notice);

private:
    NoticeDialog(const QString& title, const QString& notice);
};
