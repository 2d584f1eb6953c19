// One proxy node, as the node list and the connect call give it and as the preference store keeps it.
// Immutable value. The foreign endpoint is read from "foreignNodeIp"/"foreignNodePort" but written as
// "foreignHost"/"foreignPort": stored records depend on that, so a record read back has them "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ServerEntity {
    using Text = std::optional<std::string>;
    using Integer = std::optional<std::int64_t>;

    std::int64_t id = 0;
    std::vector<std::string> groupId;
    Integer parentId;
    std::vector<std::string> tags;
    std::string name;
    Text rate;
    Text host;
    Text port;
    Text nodePwd;
    Integer show;
    Integer sort;
    Integer createdAt;
    Integer updatedAt;
    Text type;
    Text lastCheckAt;
    Text iconUrl;
    Text nodeNo;
    Text congestionStateLabel;
    Text sni;
    Text foreignHost;
    Text foreignPort;
    Text foreignSni;

    // What the connect call gives for a refusal: id -1, the refusal text as name, every other field none.
    static ServerEntity unavailable(const std::string& message);

    // Diagnostic text of every field except the node password.
    std::string toString() const;

    bool operator==(const ServerEntity&) const = default;
};
