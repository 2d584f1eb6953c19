#include "notice_entity.h"

#include "core/api/envelope.h"
#include "core/api/json_fields.h"

namespace {
constexpr const char* what = "NoticeEntity";
}

NoticeEntity NoticeEntity::fromMap(const Json& map) {
    using namespace jsonfield;
    requireObject(map, what);
    NoticeEntity notice;
    notice.title = optionalText(map, "title", what).value_or("");
    notice.notice = optionalText(map, "notice", what).value_or("");
    return notice;
}

std::optional<NoticeEntity> NoticeEntity::firstOf(const Json& body) {
    const Envelope envelope = Envelope::read(body, "notice list", Envelope::Success::ignored);
    if (envelope.data == nullptr || !envelope.data->is_array() || envelope.data->empty()) {
        return std::nullopt;
    }
    return fromMap(envelope.data->front());
}
