// The three screens UserModel's guards open. The UI layer installs an implementation (over the main application's
// navigation), so that the model itself never depends on widgets. UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

class QObject;

class UserNavigation {
public:
    virtual ~UserNavigation() = default;

    // Each completes when the opened screen closes; `context` is the asking screen.
    virtual QCoro::Task<> goLogin(QObject* context) = 0;
    virtual QCoro::Task<> goUserCenter(QObject* context) = 0;
    virtual QCoro::Task<> goPlan(QObject* context) = 0;
};
