/*
 * Keeps the plan screen's payment methods and plans in the preference store as an array of JSON
 * texts, one per record. Reads go through readTexts, which turns each stored text back into a JSON
 * object before the entity list decoder sees it. Writes turn each record into text, and writeTexts
 * stores the whole array, dumped, as one string.
 */
#include "store_cache.h"

#include "core/errors.h"
#include "core/prefs/preferences.h"

namespace StoreCache {

namespace {

using Json = nlohmann::ordered_json;

// The stored array of JSON texts, each decoded to its object.
QCoro::Task<Json> readTexts(SharedPreferencesUtil& store, QLatin1StringView key) {
    const Json stored = co_await store.getList(QString(key));
    Json objects = Json::array();
    for (const Json& element : stored) {
        // Any element that is not a string fails the whole read; nothing is skipped.
        if (!element.is_string()) {
            throw DecodeError("preference " + QString(key).toStdString() + " holds a value that is not JSON text");
        }
        // Parsing with exceptions off yields a discarded value for bad text, so a malformed entry
        // becomes a DecodeError rather than a parse exception.
        Json object = Json::parse(element.get<std::string>(), nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            throw DecodeError("preference " + QString(key).toStdString() + " holds text that is not a JSON object");
        }
        objects.push_back(std::move(object));
    }
    co_return objects;
}

// The texts are taken by value so that each one can be moved into the array.
QCoro::Task<> writeTexts(SharedPreferencesUtil& store, const Pref<QString>& pref, std::vector<std::string> texts) {
    Json array = Json::array();
    for (std::string& text : texts) {
        array.push_back(std::move(text));
    }
    // The array goes to the preference as its dumped text, so the stored value is a JSON array of
    // JSON strings.
    co_await pref.set(store, QString::fromStdString(array.dump()));
}

} // namespace

QCoro::Task<std::vector<PayEntity>> readPayList(SharedPreferencesUtil& store) {
    co_return payEntityFromList(co_await readTexts(store, Prefs::payList.key));
}

QCoro::Task<> writePayList(SharedPreferencesUtil& store, std::vector<PayEntity> methods) {
    std::vector<std::string> texts;
    for (const PayEntity& method : methods) {
        texts.push_back(method.toJson());
    }
    co_await writeTexts(store, Prefs::payList, std::move(texts));
}

QCoro::Task<std::vector<PlanEntity>> readPlanList(SharedPreferencesUtil& store) {
    co_return planEntityFromList(co_await readTexts(store, Prefs::planList.key));
}

QCoro::Task<> writePlanList(SharedPreferencesUtil& store, std::vector<PlanEntity> plans) {
    std::vector<std::string> texts;
    for (const PlanEntity& plan : plans) {
        // The record writes its number as "setmealNo" but reads "setMealNo": keep both, so it comes back.
        Json map = plan.toMap();
        // A plan without a number writes null under "setMealNo" instead of leaving the key out.
        map["setMealNo"] = plan.setMealNo ? Json(*plan.setMealNo) : Json();
        texts.push_back(map.dump());
    }
    co_await writeTexts(store, Prefs::planList, std::move(texts));
}

} // namespace StoreCache
