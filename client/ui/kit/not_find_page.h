// The page for paths the route table does not know.
#pragma once

#include <QWidget>

class NotFindPage : public QWidget {
    Q_OBJECT
public:
    explicit NotFindPage(QWidget* parent = nullptr);

    // The 404 picture tinted with the page's colour.
    static QPixmap tintedPicture();
};
