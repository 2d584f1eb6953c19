// "连接后进入后台": once a connect has succeeded with that switch on, the window goes to the tray (the process, the
// tray icon and the connection stay). Not while a dialog or a toast is showing: the user has still to see it.
// UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

class QWidget;
class SharedPreferencesUtil;

namespace ToBackground {

// Whether a dialog, a sheet or a toast is open over the window of `context`.
bool somethingToSee(const QWidget* context);

// Called after a successful connect from the screen `context`; true when the window was hidden.
bool afterConnect(QWidget* context, const SharedPreferencesUtil& preferences);

} // namespace ToBackground
