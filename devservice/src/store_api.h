#pragma once

namespace httplib {
class Server;
}
class ServiceContext;
class UploadStore;
class UpgradeOffer;

// Plans, orders, devices, feedback with picture uploads, banners, notices and the upgrade answer.
void registerStoreApi(httplib::Server& server, ServiceContext& context, UploadStore& uploads,
                      const UpgradeOffer& upgrade);
