// A turning ring of dots: the loading overlay's picture, and the small "still loading" mark of a flag or a web
// page. The animation runs only while the spinner is visible. UI thread only.
#pragma once

#include <QWidget>

class QPainter;
class QVariantAnimation;

class Spinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int turnMs = 1200;

    // A spinner `side` pixels square.
    explicit Spinner(int side, QWidget* parent = nullptr);

    int turnDuration() const;

    // Draws the ring, `side` pixels across, centred on `centre`, turned by `angle` degrees.
    static void paintRing(QPainter& painter, QPointF centre, qreal side, qreal angle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* _turn = nullptr;
    qreal _angle = 0;
};
