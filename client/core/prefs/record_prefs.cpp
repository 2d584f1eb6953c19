// The stored forms of the records: the record's JSON object, its text kept as the key's value; a list is a JSON
// array of those texts. Stored files of earlier versions read back unchanged.
#include "core/prefs/preferences.h"

#include "core/api/record_json.h"
#include "core/base/errors.h"

namespace {

using Json = nlohmann::ordered_json;

Json storedMap(const UserEntity& user) {
    return toMap(user);
}

// Never the password: each connect fetches fresh credentials, so none is written to disk.
Json storedMap(const ServerEntity& server) {
    return toStoredMap(server);
}

Json storedMap(const PayEntity& method) {
    return toMap(method);
}

// The record writes its number as "setmealNo" but reads "setMealNo": both are kept, so it comes back.
Json storedMap(const PlanEntity& plan) {
    Json map = toMap(plan);
    map["setMealNo"] = plan.setMealNo ? Json(*plan.setMealNo) : Json();
    return map;
}

std::string keyName(QLatin1StringView key) {
    return QString(key).toStdString();
}

// The JSON value of a stored text; DecodeError unless it parses to an object.
Json objectOf(const std::string& text, QLatin1StringView key) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        throw DecodeError("preference " + keyName(key) + " holds text that is not a JSON object");
    }
    return value;
}

} // namespace

template <typename Record> std::optional<Record> RecordPref<Record>::get(const SharedPreferencesUtil& store) const {
    const std::optional<QString> text = store.getString(QString(key));
    if (!text) {
        return std::nullopt;
    }
    const Json map = objectOf(text->toStdString(), key);
    if (map.empty()) {
        return std::nullopt;
    }
    return fromMap<Record>(map);
}

template <typename Record> void RecordPref<Record>::set(SharedPreferencesUtil& store, const Record& record) const {
    store.setString(QString(key), QString::fromStdString(storedMap(record).dump()));
}

template <typename Record> std::vector<Record> RecordListPref<Record>::value(const SharedPreferencesUtil& store) const {
    const std::optional<QString> text = store.getString(QString(key));
    if (!text) {
        return {};
    }
    const Json texts = Json::parse(text->toStdString(), nullptr, false);
    if (texts.is_discarded() || !texts.is_array()) {
        throw DecodeError("preference " + keyName(key) + " is not a JSON array");
    }
    std::vector<Record> records;
    records.reserve(texts.size());
    for (const Json& element : texts) {
        if (!element.is_string()) {
            throw DecodeError("preference " + keyName(key) + " holds a value that is not JSON text");
        }
        records.push_back(fromMap<Record>(objectOf(element.get<std::string>(), key)));
    }
    return records;
}

template <typename Record>
void RecordListPref<Record>::set(SharedPreferencesUtil& store, const std::vector<Record>& records) const {
    Json texts = Json::array();
    for (const Record& record : records) {
        texts.push_back(storedMap(record).dump());
    }
    store.setString(QString(key), QString::fromStdString(texts.dump()));
}

template class RecordPref<UserEntity>;
template class RecordPref<ServerEntity>;
template class RecordListPref<ServerEntity>;
template class RecordListPref<PayEntity>;
template class RecordListPref<PlanEntity>;
