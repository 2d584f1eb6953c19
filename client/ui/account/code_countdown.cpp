#include "code_countdown.h"

CodeCountdown::CodeCountdown(int tickMs, QObject* parent) : QObject(parent) {
    _codeTimer.setInterval(tickMs);
    connect(&_codeTimer, &QTimer::timeout, this, &CodeCountdown::tick);
}

void CodeCountdown::start() {
    // A second countdown must never run beside the first: its next tick would reset the button mid-count.
    _codeTimer.stop();
    _countdown = rest;
    _canSendCode = false;
    _codeTimer.start();
}

void CodeCountdown::tick() {
    if (_countdown > 0) {
        --_countdown;
    } else {
        _codeTimer.stop();
        _canSendCode = true;
        _countdown = rest;
    }
    emit changed();
}

QString CodeCountdown::label() const {
    return _canSendCode ? QStringLiteral("发送验证码") : QString::number(_countdown);
}
