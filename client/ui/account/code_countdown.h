// The send-code button's state on the registration and reset screens: at rest ("发送验证码"), counting 59 … 0
// once a code was sent, back at rest one second after 0. A press is taken at rest and on 0 only. UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int rest = 60;

    // `tickMs` is one second in the product; tests pass a long one and call tick() themselves.
    explicit CodeCountdown(int tickMs, QObject* parent = nullptr);

    int countdown() const { return _countdown; }
    bool canSendCode() const { return _canSendCode; }
    bool isCounting() const { return _codeTimer.isActive(); }

    // A press may send a code: at rest or on the last second.
    bool acceptsPress() const { return _countdown == rest || _countdown == 0; }
    // A press was taken: the label is not redrawn until the next tick.
    void markSending() { _canSendCode = false; }
    // The code request was refused or failed.
    void markIdle() { _canSendCode = true; }
    // A code went out: any running countdown stops, then 60 and counting.
    void start();
    // One second passed.
    void tick();

    // "发送验证码", or the seconds left in digits.
    QString label() const;

signals:
    // The label should be redrawn (after each tick).
    void changed();

private:
    int _countdown = rest;
    bool _canSendCode = true;
    QTimer _codeTimer;
};
