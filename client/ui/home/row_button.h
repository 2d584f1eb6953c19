// A wide rounded button filled in light blue, as the mode and node rows of the home screen use: an optional
// leading picture, a text, an optional side label, and the down arrow at the right end. UI thread only.
#pragma once

#include <QAbstractButton>

class QLabel;

class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    // `pill` rounds the ends fully and centres the content (the hot-sites row).
    explicit RowButton(bool pill = false, QWidget* parent = nullptr);

    // Places `widget` (a flag, say) before the text; the row owns it.
    void setLeading(QWidget* widget);
    void setMainText(const QString& text, const QColor& colour);
    void setSideText(const QString& text, const QColor& colour);

    QString mainText() const;
    QString sideText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _pill;
    QWidget* _leading = nullptr;
    QLabel* _main = nullptr;
    QLabel* _side = nullptr;
};
