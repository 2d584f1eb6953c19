/*
 * Reads a proxy node from its JSON object, from the text of the connect call's answer or from a
 * JSON array, writes it back as a JSON object, and renders it as diagnostic text. fromMap is the
 * one reader: serverFromJson parses text before calling it, and listFrom calls it on each array
 * element. toStoredMap is toMap without the password. Reading and writing use different keys for
 * the foreign endpoint, so a node whose password or foreign fields were not empty reads back from
 * the store unequal to the one written.
 */
#include "server_entity.h"

#include "core/api/record_json.h"
#include <sstream>

#include "core/api/json_fields.h"
#include "core/base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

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
        // A ", " goes before every text but the first, because the size test is true only once
        // something follows the "[". So {"a", "b"} gives ["a", "b"], and an empty list gives [].
        joined += (joined.size() > 1 ? ", \"" : "\"") + text + '"';
    }
    return joined + ']';
}

} // namespace

// When the key is absent, value_or fills a default. After a read, nodePwd, nodeNo, sni and the
// foreign fields are therefore never none, lastCheckAt defaults to "0" and congestionStateLabel
// defaults to a fixed label.
template <> ServerEntity fromMap<ServerEntity>(const Json& map) {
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
    // These are the service's key names. toMap writes "foreignHost" and "foreignPort" instead, and
    // this reader never looks at those, so they read back as "".
    node.foreignHost = optionalText(map, "foreignNodeIp", what).value_or("");
    node.foreignPort = optionalText(map, "foreignNodePort", what).value_or("");
    node.foreignSni = optionalText(map, "foreignSni", what).value_or("");
    return node;
}

ServerEntity serverFromJson(const std::string& json) {
    // The third argument turns exceptions off. Text that is not JSON, including the empty text
    // decryptNode gives when no brace is found, parses to a discarded value rather than throwing a
    // parse error.
    Json map = Json::parse(json, nullptr, false);
    if (map.is_discarded()) {
        throw DecodeError("ServerEntity: not JSON text");
    }
    return fromMap<ServerEntity>(map);
}

ServerEntity ServerEntity::unavailable(const std::string& message) {
    ServerEntity node;
    node.id = -1;
    node.name = message;
    return node;
}

Json toMap(const ServerEntity& node) {
    using jsonfield::orNull;
    // Keys are assigned in their stored order, which ordered_json keeps. groupId and tags are
    // written as JSON arrays.
    Json map = Json::object();
    map["id"] = node.id;
    map["group_id"] = node.groupId;
    map["parent_id"] = orNull(node.parentId);
    map["tags"] = node.tags;
    map["serverRegion"] = node.name;
    map["countryIcon"] = orNull(node.iconUrl);
    map["rate"] = orNull(node.rate);
    map["nodeIp"] = orNull(node.host);
    map["nodePort"] = orNull(node.port);
    // After fromMap this is never none, so a node read from the service writes its password as
    // text; toStoredMap then drops the key.
    map["nodePwd"] = orNull(node.nodePwd);
    map["show"] = orNull(node.show);
    map["sort"] = orNull(node.sort);
    map["created_at"] = orNull(node.createdAt);
    map["updated_at"] = orNull(node.updatedAt);
    map["type"] = orNull(node.type);
    map["last_check_at"] = orNull(node.lastCheckAt);
    map["nodeNo"] = orNull(node.nodeNo);
    map["congestionStateLabel"] = orNull(node.congestionStateLabel);
    map["sni"] = orNull(node.sni);
    map["foreignHost"] = orNull(node.foreignHost);
    map["foreignPort"] = orNull(node.foreignPort);
    map["foreignSni"] = orNull(node.foreignSni);
    return map;
}

Json toStoredMap(const ServerEntity& node) {
    Json map = toMap(node);
    map.erase("nodePwd");
    return map;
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

std::vector<ServerEntity> serverEntityFromList(const Json& list) {
    return jsonfield::listFrom<ServerEntity>(list, "node list");
}
