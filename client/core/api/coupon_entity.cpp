/*
 * Decodes coupons from JSON maps: one at a time through fromMap, or a whole list through listFrom
 * with "coupon list" as the name in its checks.
 */
#include "coupon_entity.h"

#include "core/api/record_json.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "CouponEntity";
} // namespace

template <> CouponEntity fromMap<CouponEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    CouponEntity coupon;
    coupon.amount = optionalText(map, "amount", what);
    // The result is discarded because CouponEntity has no field for it, so only the helper's check
    // of the key has any effect.
    optionalText(map, "iconUrl", what);
    coupon.endTime = optionalText(map, "endTime", what);
    optionalText(map, "rule", what);
    coupon.memberCouponNo = optionalText(map, "memberCouponNo", what);
    coupon.couponName = requiredText(map, "couponName", what);
    // Read only for the helper's check: the coupon number is required to be present but is not
    // stored.
    requiredText(map, "couponNo", what);
    coupon.state = requiredInteger(map, "state", what);
    // A missing "usable" counts as 0, that is, not usable.
    coupon.usable = optionalInteger(map, "usable", what).value_or(0);
    coupon.thresholdAmount = requiredText(map, "thresholdAmount", what);
    return coupon;
}

std::vector<CouponEntity> couponEntityFromList(const Json& list) {
    return jsonfield::listFrom<CouponEntity>(list, "coupon list");
}
