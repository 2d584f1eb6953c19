#pragma once

namespace httplib {
class Server;
}
class ServiceContext;

// Login, registration, e-mail codes, password reset, the user record, coupons, account linking and invitations.
void registerAccountApi(httplib::Server& server, ServiceContext& context);
