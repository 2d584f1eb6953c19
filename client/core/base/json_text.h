// A text written as one JSON string literal and read back: the form the screens' route parameters take.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace JsonText {

// `text` as a JSON string literal, quotes included, in UTF-8.
QByteArray quote(const QString& text);
// The text of `json` when it is exactly one JSON string literal; none otherwise.
std::optional<QString> unquote(const QByteArray& json);

} // namespace JsonText
