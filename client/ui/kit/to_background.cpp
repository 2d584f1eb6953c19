#include "to_background.h"

#include <QPointer>
#include <QWidget>

#include "core/prefs/preferences.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/overlay.h"
#include "ui/settings/setting_page.h"

namespace ToBackground {

bool somethingToSee(const QWidget* context) {
    return !Overlay::openOver(context).isEmpty() || !AppTool::toastsOver(context).isEmpty();
}

QCoro::Task<bool> afterConnect(QWidget* context, SharedPreferencesUtil& preferences) {
    QPointer<QWidget> page(context);
    std::optional<qint64> stored;
    try {
        stored = co_await Prefs::toBackGround.get(preferences);
    } catch (const std::exception& error) {
        qWarning("reading the background switch failed: %s", error.what());
    }
    if (!page || !SettingPageState::shownOn(SettingSwitch::toBackGround, stored) || somethingToSee(page)) {
        co_return false;
    }
    page->window()->hide();
    co_return true;
}

} // namespace ToBackground
