/*
 * Shows the routing mode on the power panel's mode row: the default name at first, then the stored
 * mode, re-read each time the row is shown.
 */
#include "home_mode.h"

#include <QPointer>

#include "app/look.h"
#include "app/preference_keys.h"
#include "app/shared_preferences_util.h"

HomeMode::HomeMode(QWidget* parent) : RowButton(false, parent) {
    setObjectName(QStringLiteral("HomeMode"));
    setMainText(modeName(0), Look::text);
}

QString HomeMode::modeName(qint64 globalMode) {
    return globalMode == 1 ? QStringLiteral("全局模式") : QStringLiteral("智能模式");
}

void HomeMode::showEvent(QShowEvent* event) {
    RowButton::showEvent(event);
    reload();
}

void HomeMode::reload() {
    // Only a QPointer is captured, so a row destroyed during the read drops the result; a missing
    // value shows as 0, the default name.
    [](QPointer<HomeMode> self) -> QCoro::Task<> {
        const auto mode = co_await SharedPreferencesUtil::getInstance().getInt(PrefKeys::globalMode);
        if (self) {
            self->setMainText(modeName(mode.value_or(0)), Look::text);
        }
    }(this);
}
