/*
 * Uses nlohmann::json to write a QString as one JSON string literal and to read one back. Anything
 * that is not exactly a string gives none.
 */
#include "json_text.h"

#include <nlohmann/json.hpp>

namespace JsonText {

QByteArray quote(const QString& text) {
    return QByteArray::fromStdString(nlohmann::json(text.toStdString()).dump());
}

std::optional<QString> unquote(const QByteArray& json) {
    const auto decoded = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (!decoded.is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(decoded.get<std::string>());
}

} // namespace JsonText
