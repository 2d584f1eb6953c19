/*
 * Turns a list of proxy settings into the state file's text and back. formatProxyState writes the
 * header and one escaped "name<TAB>value" line per setting. parseProxyState checks the header,
 * then splits each LF-ended line at its first tab and unescapes both halves, so a list with unique
 * names round-trips.
 */
#include "system/system_proxy_state.h"

#include <algorithm>

namespace veskel {

namespace {

constexpr std::string_view header = "veskel system proxy state 1\n";

std::string escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// `written` and `meant` are parallel: the letter after a backslash picks the character at the same
// index, e.g. "\t" gives a tab. A backslash at the very end, or before any other letter, fails.
bool unescape(std::string_view text, std::string& out) {
    static constexpr std::string_view written = "\\tnr";
    static constexpr std::string_view meant = "\\\t\n\r";
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const std::size_t at = ++i < text.size() ? written.find(text[i]) : std::string_view::npos;
        if (at == std::string_view::npos) {
            return false;
        }
        out += meant[at];
    }
    return true;
}

// Linear scan, used to refuse a name that was already parsed.
bool named(const desktop::ProxySettings& settings, const std::string& name) {
    return std::ranges::any_of(settings, [&](const auto& setting) { return setting.first == name; });
}

} // namespace

std::string formatProxyState(const desktop::ProxySettings& settings) {
    std::string text(header);
    for (const auto& [name, value] : settings) {
        text += escape(name) + '\t' + escape(value) + '\n';
    }
    return text;
}

bool parseProxyState(std::string_view text, desktop::ProxySettings& settings) {
    // Cleared first; on a false result it keeps the lines read before the bad one.
    settings.clear();
    if (!text.starts_with(header)) {
        return false;
    }
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const std::size_t tab = line.find('\t');
        std::string name;
        std::string value;
        if (end == std::string_view::npos || tab == std::string_view::npos || !unescape(line.substr(0, tab), name) ||
            !unescape(line.substr(tab + 1), value) || named(settings, name)) {
            return false;
        }
        settings.emplace_back(std::move(name), std::move(value));
        text.remove_prefix(end + 1);
    }
    return true;
}

} // namespace veskel
