// A card of the store screens: a white rounded card or a background picture, with an optional picture in its
// top-right corner (the stamp of an order or a coupon, the mark of a chosen coupon); a press on it emits pressed().
// UI thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QLabel;

class CardFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int radius = 10;

    explicit CardFrame(QWidget* parent = nullptr);

    // The plain card's fill and outline (white without one by default).
    void setColours(const QColor& fill, const QColor& outline);
    // Drawn over the whole card instead of the fill.
    void setBackground(const QPixmap& picture);
    // `size` pixels square in the top-right corner; a null picture removes it.
    void setCornerPicture(const QString& assetName, int size);
    // The asset name of the corner picture, empty without one.
    QString cornerPicture() const { return _cornerAsset; }

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _placeCorner();

    QPixmap _background;
    QColor _fill = Qt::white;
    QColor _outline;
    QLabel* _corner = nullptr;
    QString _cornerAsset;
};
