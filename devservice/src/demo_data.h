#pragma once

#include <cstdint>
#include <string>

class SqlDatabase;

// Passwords and identities shared between the service's nodes and the local proxy servers that scripts/dev-services
// starts; random per data folder unless a secrets file gives them.
struct NodeSecrets {
    std::string trojanPassword;
    std::string vmessId;
};

// Loopback ports of the local proxy servers (scripts/dev-services starts them on the same ports).
inline constexpr int trojanTlsPort = 18444;      // Debian trojan: Trojan over TLS
inline constexpr int vmessWebSocketPort = 8443;  // v2ray: VMess over WebSocket
inline constexpr int trojanWebSocketPort = 2083; // v2ray: Trojan over TLS + WebSocket

// States of a coupon held by a user.
inline constexpr std::int64_t couponUnused = 1;
inline constexpr std::int64_t couponInUse = 2; // taken by an order that is not paid yet
inline constexpr std::int64_t couponUsed = 3;
inline constexpr std::int64_t couponExpired = 4;

// States of an order.
inline constexpr std::int64_t orderCreated = 1;
inline constexpr std::int64_t orderPaying = 2; // its payment page was opened
inline constexpr std::int64_t orderPaid = 3;
inline constexpr std::int64_t orderCancelled = 4;

inline constexpr const char* demoEmail = "demo@quorine.dev";
inline constexpr const char* demoPassword = "quorine-demo";
inline constexpr const char* guestEmail = "guest@quorine.dev";
inline constexpr const char* guestPassword = "quorine-guest";

// Creates the tables when missing and fills the demo data on the first start of a data folder.
void createSchema(SqlDatabase& database);
void seedDemoData(SqlDatabase& database, std::int64_t now);
// Points the proxy nodes at the given secrets (called at every start so the nodes match the running servers).
void applyNodeSecrets(SqlDatabase& database, const NodeSecrets& secrets);
