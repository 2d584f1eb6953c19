/*
 * Reads the home screen's notice: fromMap takes an object whose title and notice may be missing,
 * and firstNoticeOf takes the first element of the body's data array.
 */
#include "notice_entity.h"

#include "core/api/record_json.h"
#include "core/api/envelope.h"
#include "core/api/json_fields.h"

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* what = "NoticeEntity";
} // namespace

template <> NoticeEntity fromMap<NoticeEntity>(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    NoticeEntity notice;
    notice.title = optionalText(map, "title", what).value_or("");
    notice.notice = optionalText(map, "notice", what).value_or("");
    return notice;
}

std::optional<NoticeEntity> firstNoticeOf(const Json& body) {
    const Envelope envelope = Envelope::read(body, "notice list", Envelope::Success::ignored);
    // A missing, non-array or empty data gives no notice; success is ignored, so only data
    // decides.
    if (envelope.data == nullptr || !envelope.data->is_array() || envelope.data->empty()) {
        return std::nullopt;
    }
    return fromMap<NoticeEntity>(envelope.data->front());
}
