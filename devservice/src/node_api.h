#pragma once

namespace httplib {
class Server;
}
class ServiceContext;

// The node list, the encrypted node credentials and the remote configuration links.
void registerNodeApi(httplib::Server& server, ServiceContext& context);
