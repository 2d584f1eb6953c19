// The applications the user left out of acceleration: the stored marks (identifiers joined with ";"), the listing
// of the installed applications off the UI thread within a time limit, and the program files of the marked ones,
// which the configuration sends direct. Free functions; the coroutine runs on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include "core/platform/installed_apps.h"

namespace ExcludedApps {

using Lister = std::function<std::vector<platform::InstalledApp>()>;

// The stored marks, empty pieces skipped (removing the last mark stores "").
QStringList split(const QString& stored);

// Runs `lister` on a thread of its own, so that a slow platform cannot freeze the window; nothing when it fails or
// gives no answer within `limitMs` (the thread then ends on its own and its answer is dropped).
QCoro::Task<std::optional<std::vector<platform::InstalledApp>>> listWithin(Lister lister, int limitMs);

// The program files of the applications whose identifier is marked, in the listing's order, each once.
QStringList executablesOf(const std::vector<platform::InstalledApp>& apps, const QStringList& marked);

} // namespace ExcludedApps
