// The routing lists built into the program, used while nothing was downloaded and stored. Any thread.
#pragma once

#include <QString>

namespace RoutingLists {

// Address blocks registered in mainland China, ";"-separated: IPv4 blocks ascending, then IPv6 blocks.
QString chinaIpList();
// Domain suffixes of popular foreign sites, ";"-separated.
QString foreignDomains();
// Keywords of popular foreign sites, ";"-separated.
QString foreignDomainKeywords();

// The ";"-separated `list` with each entry trimmed and empty entries dropped. Each entry becomes one engine rule
// line, so a line break or a stray space from a downloaded file must never reach it.
QString normalized(const QString& list);

} // namespace RoutingLists
