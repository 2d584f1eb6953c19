// A short message at the top centre of the window, in the error or the success style. It closes by itself a
// fixed time after it was created (the countdown pauses while the pointer is over it), or earlier by its close
// button or a sideways swipe. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

class Toast : public QWidget {
    Q_OBJECT
public:
    static constexpr int lifetimeMs = 3000;
    static constexpr int toastWidth = 400;
    static constexpr int swipeDistance = 120;

    Toast(QWidget* window, const QString& message, bool isError);

    QString message() const;
    bool isError() const { return _isError; }
    bool isPaused() const { return !_lifeTimer.isActive(); }
    // Milliseconds left before it closes by itself.
    int remainingMs() const;
    QToolButton* closeButton() const { return _closeButton; }

    // Removes the toast now; closed() is emitted at once and the widget deleted later.
    void dismiss();

signals:
    void closed();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool _isError;
    QLabel* _text = nullptr;
    QToolButton* _closeButton = nullptr;
    QTimer _lifeTimer;
    int _pausedRemainingMs = lifetimeMs;
    bool _dismissed = false;
    int _pressX = -1;
    int _restX = 0;
};
