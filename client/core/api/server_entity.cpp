#include "server_entity.h"

#include <sstream>

#include "core/api/json_fields.h"
#include "core/errors.h"

namespace {

constexpr const char* what = "ServerEntity";

std::string describe(const ServerEntity::Text& text) {
    return text ? '"' + *text + '"' : "none";
}

std::string describe(const ServerEntity::Integer& number) {
    return number ? std::to_string(*number) : "none";
}

std::string describe(const std::vector<std::string>& texts) {
    std::string joined = "[";
    for (const std::string& text : texts) {
        joined += (joined.size() > 1 ? ", \"" : "\"") + text + '"';
    }
    return joined + ']';
}

} // namespace

ServerEntity ServerEntity::fromMap(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    ServerEntity node;
    node.id = requiredInteger(map, "id", what);
    node.groupId = optionalTextList(map, "group_id", what);
    node.parentId = optionalInteger(map, "parent_id", what);
    node.tags = optionalTextList(map, "tags", what);
    node.name = requiredText(map, "serverRegion", what);
    node.rate = optionalText(map, "rate", what);
    node.host = optionalText(map, "nodeIp", what);
    node.port = optionalText(map, "nodePort", what);
    node.nodePwd = optionalText(map, "nodePwd", what).value_or("");
    node.show = optionalInteger(map, "show", what);
    node.sort = optionalInteger(map, "sort", what);
    node.createdAt = optionalInteger(map, "created_at", what);
    node.updatedAt = optionalInteger(map, "updated_at", what);
    node.type = optionalText(map, "type", what);
    node.lastCheckAt = optionalText(map, "last_check_at", what).value_or("0");
    node.iconUrl = optionalText(map, "countryIcon", what);
    node.nodeNo = optionalText(map, "nodeNo", what).value_or("");
    node.congestionStateLabel = optionalText(map, "congestionStateLabel", what).value_or("空闲");
    node.sni = optionalText(map, "sni", what).value_or("");
    node.foreignHost = optionalText(map, "foreignNodeIp", what).value_or("");
    node.foreignPort = optionalText(map, "foreignNodePort", what).value_or("");
    node.foreignSni = optionalText(map, "foreignSni", what).value_or("");
    return node;
}

ServerEntity ServerEntity::fromJson(const std::string& json) {
    Json map = Json::parse(json, nullptr, false);
    if (map.is_discarded()) {
        throw DecodeError("ServerEntity: not JSON text");
    }
    return fromMap(map);
}

ServerEntity ServerEntity::unavailable(const std::string& message) {
    ServerEntity node;
    node.id = -1;
    node.name = message;
    return node;
}

ServerEntity::Json ServerEntity::toMap() const {
    using jsonfield::orNull;
    Json map = Json::object();
    map["id"] = id;
    map["group_id"] = groupId;
    map["parent_id"] = orNull(parentId);
    map["tags"] = tags;
    map["serverRegion"] = name;
    map["countryIcon"] = orNull(iconUrl);
    map["rate"] = orNull(rate);
    map["nodeIp"] = orNull(host);
    map["nodePort"] = orNull(port);
    map["nodePwd"] = orNull(nodePwd);
    map["show"] = orNull(show);
    map["sort"] = orNull(sort);
    map["created_at"] = orNull(createdAt);
    map["updated_at"] = orNull(updatedAt);
    map["type"] = orNull(type);
    map["last_check_at"] = orNull(lastCheckAt);
    map["nodeNo"] = orNull(nodeNo);
    map["congestionStateLabel"] = orNull(congestionStateLabel);
    map["sni"] = orNull(sni);
    map["foreignHost"] = orNull(foreignHost);
    map["foreignPort"] = orNull(foreignPort);
    map["foreignSni"] = orNull(foreignSni);
    return map;
}

std::string ServerEntity::toJson() const {
    return toMap().dump();
}

ServerEntity::Json ServerEntity::toStoredMap() const {
    Json map = toMap();
    map.erase("nodePwd");
    return map;
}

std::string ServerEntity::toStoredJson() const {
    return toStoredMap().dump();
}

std::string ServerEntity::toString() const {
    std::ostringstream out;
    out << "ServerEntity{id: " << id << ", groupId: " << describe(groupId) << ", parentId: " << describe(parentId)
        << ", tags: " << describe(tags) << ", name: \"" << name << "\", rate: " << describe(rate)
        << ", host: " << describe(host) << ", port: " << describe(port) << ", show: " << describe(show)
        << ", sort: " << describe(sort) << ", createdAt: " << describe(createdAt)
        << ", updatedAt: " << describe(updatedAt) << ", type: " << describe(type)
        << ", lastCheckAt: " << describe(lastCheckAt) << ", iconUrl: " << describe(iconUrl)
        << ", nodeNo: " << describe(nodeNo) << ", congestionStateLabel: " << describe(congestionStateLabel)
        << ", sni: " << describe(sni) << ", foreignHost: " << describe(foreignHost)
        << ", foreignPort: " << describe(foreignPort) << ", foreignSni: " << describe(foreignSni) << '}';
    return out.str();
}

std::vector<ServerEntity> serverEntityFromList(const nlohmann::ordered_json& list) {
    return jsonfield::listFrom<ServerEntity>(list, "node list");
}
