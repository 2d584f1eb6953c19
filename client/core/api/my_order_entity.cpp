/*
 * Reads one order from a JSON object, all nine keys through the jsonfield required readers with
 * the label "MyOrderEntity", and a list of orders through listFrom, labelled "order list".
 */
#include "my_order_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "MyOrderEntity";
} // namespace

template <> MyOrderEntity fromMap<MyOrderEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    MyOrderEntity order;
    order.orderNo = requiredText(map, "orderNo", what);
    order.setMealName = requiredText(map, "setMealName", what);
    order.setMealNo = requiredText(map, "setMealNo", what);
    order.orderAmount = requiredText(map, "orderAmount", what);
    order.payUrl = requiredText(map, "payUrl", what);
    // state is the only integer member; the amount and both times stay text as received.
    order.state = requiredInteger(map, "state", what);
    order.createTime = requiredText(map, "createTime", what);
    order.payTime = requiredText(map, "payTime", what);
    order.currencySymbol = requiredText(map, "currencySymbol", what);
    return order;
}

std::vector<MyOrderEntity> myOrderEntityFromList(const Json& list) {
    return jsonfield::listFrom<MyOrderEntity>(list, "order list");
}
