/*
 * Registers four GET routes through addApi, so any ApiRefusal a handler throws is answered as a
 * refusal envelope. The node list needs only a valid login and gives each node's public endpoint.
 * The connect call also needs an active membership and returns one node's full record, password
 * included, sealed by the context's cipher. The two configuration routes need no login and build
 * their answers from the public URL, so setPublicUrl must run before serving.
 */
#include "node_api.h"

#include "service_context.h"

namespace {

// Membership is a comparison made by the database against the current time: true only when the
// user row exists and member_until > now yields 1, so a missing user or a past date refuses.
bool isMember(ServiceContext& context, std::int64_t userId) {
    const auto rows =
        context.database().query("SELECT member_until > ? FROM users WHERE id = ?", {context.now(), userId});
    return !rows.empty() && rows[0].integer(0) == 1;
}

void nodeList(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    if (!context.findCaller(request)) {
        // The client reads a refused list as an empty one and logs the user out.
        Json body;
        body["code"] = ApiCode::unauthorized;
        body["success"] = false;
        body["msg"] = "登录已过期，请重新登录";
        body["data"] = {{"nodeList", Json::array()}};
        response.set_content(body.dump(), "application/json");
        return;
    }
    const auto rows = context.database().query(
        "SELECT id, node_no, region, country_icon, congestion, sort, uses_vmess, node_ip, node_port, sni FROM nodes "
        "ORDER BY sort, id");
    Json nodes = Json::array();
    for (const auto& row : rows) {
        Json node;
        node["id"] = row.integer(0);
        // Group, parent, tags, rate and show are the same constants for every node; only the
        // column-backed fields below vary.
        node["group_id"] = Json::array({"1"});
        node["parent_id"] = nullptr;
        node["tags"] = Json::array();
        node["serverRegion"] = row.text(2);
        node["countryIcon"] = context.link(row.text(3));
        node["rate"] = "1";
        node["show"] = 1;
        node["sort"] = row.integer(5);
        // Only uses_vmess equal to 1 gives vmess; 0 or any other value gives trojan.
        node["type"] = row.integer(6) == 1 ? "vmess" : "trojan";
        // Stamped with the request time, not a stored check time, so it changes on every call.
        node["last_check_at"] = std::to_string(context.now());
        node["nodeNo"] = row.text(1);
        node["congestionStateLabel"] = row.text(4);
        // The endpoint, so that the node sheet can time a connect to each; the password only comes sealed. The
        // foreign endpoint stays out: the client stores it under other keys and would read it back empty.
        node["nodeIp"] = row.text(7);
        node["nodePort"] = row.text(8);
        node["sni"] = row.text(9);
        nodes.push_back(node);
    }
    sendSuccess(response, {{"nodeList", nodes}});
}

// The record must stay one flat JSON object: the client keeps the decrypted text up to its first "}".
void nodeConnect(ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
    // The checks run in this order: no login gives unauthorized, a missing or over-32-byte nodeNo
    // gives bad request, and only then does a lapsed membership give forbidden.
    const Caller caller = context.requireCaller(request);
    const std::string nodeNo = requiredParam(request, "nodeNo", 32);
    if (!isMember(context, caller.userId)) {
        throw ApiRefusal(ApiCode::forbidden, "您的会员已到期，请购买套餐后使用");
    }
    const auto rows = context.database().query(
        "SELECT id, region, node_no, node_ip, node_port, password, sni, foreign_ip, foreign_port, foreign_sni, "
        "congestion, country_icon FROM nodes WHERE node_no = ?",
        {nodeNo});
    if (rows.empty()) {
        throw ApiRefusal(ApiCode::notFound, "节点不存在");
    }
    const SqlRow& row = rows[0];
    Json record;
    record["id"] = row.integer(0);
    record["serverRegion"] = row.text(1);
    record["countryIcon"] = context.link(row.text(11));
    record["nodeNo"] = row.text(2);
    record["nodeIp"] = row.text(3);
    record["nodePort"] = row.text(4);
    record["nodePwd"] = row.text(5);
    record["sni"] = row.text(6);
    record["foreignNodeIp"] = row.text(7);
    record["foreignNodePort"] = row.text(8);
    record["foreignSni"] = row.text(9);
    record["congestionStateLabel"] = row.text(10);
    // The sealed result is split: its header part goes into the xxr response header and its
    // payload becomes the envelope's data.
    const auto sealed = context.cipher().seal(record.dump());
    response.set_header("xxr", sealed.header);
    sendSuccess(response, sealed.payload);
}

void configList(ServiceContext& context, const httplib::Request&, httplib::Response& response) {
    Json data;
    data["termsOfService"] = context.link("/pages/terms.html");
    data["privacyPolicy"] = context.link("/pages/privacy.html");
    data["commonProblem"] = context.link("/pages/help.html");
    data["popularUrl"] = context.link("/pages/hot.html");
    data["customerServiceUrl"] = context.link("/pages/service.html");
    data["antiLostLink"] = context.link("/pages/anti-lost.png");
    data["websiteUrl"] = context.link("/pages/website.html");
    data["telegramUrl"] = context.link("/pages/group.html");
    sendSuccess(response, data);
}

void alternateDomainName(ServiceContext& context, const httplib::Request&, httplib::Response& response) {
    const std::string& alternate = context.options().alternateUrl;
    // An empty alternateUrl falls back to the public URL.
    sendSuccess(response, alternate.empty() ? context.publicUrl() : alternate);
}

} // namespace

void registerNodeApi(httplib::Server& server, ServiceContext& context) {
    addApi(server, context, "GET", "/node/list", nodeList);
    addApi(server, context, "GET", "/node/connect", nodeConnect);
    addApi(server, context, "GET", "/config/list", configList);
    addApi(server, context, "GET", "/config/alternateDomainName", alternateDomainName);
}
