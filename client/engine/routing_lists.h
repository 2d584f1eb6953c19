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

} // namespace RoutingLists
