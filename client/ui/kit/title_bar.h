// The bar at the top of a page: a back control on the left, the title in the centre, an optional action on the
// right. UI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

class TitleBar : public QWidget {
    Q_OBJECT
public:
    enum class Back { none, arrow, downArrow };

    TitleBar(const QString& title, Back back, QWidget* parent = nullptr);

    QString title() const;
    QToolButton* backButton() const { return _back; }
    // Places a widget (a text button, say) at the right end.
    void setAction(QWidget* action);

signals:
    void backClicked();

private:
    QLabel* _title = nullptr;
    QToolButton* _back = nullptr;
    QWidget* _leftSlot = nullptr;
    QWidget* _rightSlot = nullptr;
};
