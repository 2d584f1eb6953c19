/*
 * Decides whether the window may go to the tray after a connect, and hides it when so.
 */
#include "to_background.h"

#include <QPointer>
#include <QWidget>

#include "core/prefs/preferences.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/overlay.h"

namespace ToBackground {

bool somethingToSee(const QWidget* context) {
    return !Overlay::openOver(context).isEmpty() || !AppTool::toastsOver(context).isEmpty();
}

bool afterConnect(QWidget* context, const SharedPreferencesUtil& preferences) {
    // Refuses with no context, with the switch off, or while an overlay or toast is open; only
    // then is the top-level window hidden, not closed.
    if (!context || !Prefs::toBackGround.isSet(preferences) || somethingToSee(context)) {
        return false;
    }
    context->window()->hide();
    return true;
}

} // namespace ToBackground
