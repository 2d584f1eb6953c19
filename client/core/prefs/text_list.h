// A list of texts kept in one preference, as a JSON list of strings (the per-app marks).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace TextList {

// The strings of `stored` when it is a JSON list of strings; none otherwise (another form, or not JSON).
std::optional<std::vector<std::string>> decode(const QString& stored);
// `texts` as a JSON list of strings.
QString encode(const std::vector<std::string>& texts);

} // namespace TextList
