// The one loading overlay of the process: a transparent layer over the asking screen's window that takes every
// pointer event, with a spinning ring of dots in its centre. Created on first use; UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The spinner layer itself.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int spinnerSize = 50;
    static constexpr int turnMs = 1200;
    static constexpr int dotCount = 10;

    explicit LoadingOverlay(QWidget* window);

    int turnDuration() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariantAnimation* _turn = nullptr;
    qreal _angle = 0;
};

class LoadingView {
public:
    static LoadingView& getInstance();

    // Shows the overlay over the window of `context` unless one is already showing.
    void show(QWidget* context);
    // Removes the overlay if one is showing.
    void dismiss();

    bool isShowing() const { return _isShowing; }
    LoadingOverlay* entry() const { return _entry; }
    QWidget* overlay() const { return _overlay; }

private:
    LoadingView() = default;

    bool _isShowing = false;
    QPointer<LoadingOverlay> _entry;
    QPointer<QWidget> _overlay;
};
