// The applications the user left out of acceleration: the stored marks (a list of identifiers), the listing of the
// installed applications off the UI thread within a time limit, and the program files of the marked ones, which the
// configuration sends direct. Free functions; the coroutines run on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include "core/platform/installed_apps.h"

class SharedPreferencesUtil;

namespace ExcludedApps {

using Lister = std::function<std::vector<platform::InstalledApp>()>;

// Whether an application's identifier can be marked: a mark is its identifier read back from the store, so it must
// be one (not empty, valid UTF-8); two identifiers that read back alike would share a mark.
bool markable(const std::string& id);

// The marks in their stored text: a JSON list of identifiers. The older form, identifiers joined with ";" (empty
// pieces skipped), still reads; the next change stores the list.
QStringList parse(const QString& stored);
// The stored marks (none when nothing is stored).
QStringList read(const SharedPreferencesUtil& store);
// Stores `marks` as a list. False, and nothing stored, when a mark would not read back as itself (empty, or not
// valid UTF-16).
bool write(SharedPreferencesUtil& store, const QStringList& marks);

// Runs `lister` on a thread of its own, so that a slow platform cannot freeze the window; nothing when it fails or
// gives no answer within `limitMs` (the thread then ends on its own and its answer is dropped).
QCoro::Task<std::optional<std::vector<platform::InstalledApp>>> listWithin(Lister lister, int limitMs);

// The program files of the applications whose identifier is marked, in the listing's order, each once; an
// application that is not markable never is.
QStringList executablesOf(const std::vector<platform::InstalledApp>& apps, const QStringList& marked);

} // namespace ExcludedApps
