/*
 * Parses HTTP/1.x heads for a forwarding proxy, decides how each body is framed, re-encodes heads
 * for the next hop, and tracks chunked bodies as they stream. A request head goes through
 * findHead, splitLines, requestLineValid, parseFields and deriveRequest. deriveRequest refuses any
 * head whose body length could be read two ways and fills in the destination, origin-form path and
 * body framing. A response head is parsed by parseResponseHead, and responseBody then frames its
 * body using the request's method. The encode functions strip hop-by-hop fields. ChunkedScanner
 * keeps its state between scan calls, so a chunked body can be fed to it in any split.
 */
#include "proto/http_request.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace veskel::http {

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headEnd = "\r\n\r\n";
// This bounds the extension bytes on one chunk-size line.
constexpr std::size_t largestChunkExtension = 4 * 1024;
// This bounds the whole trailer section, not one line, because the count is not reset between
// trailer lines.
constexpr std::size_t largestTrailer = 32 * 1024;

bool isTokenChar(char c) {
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    // The unsigned cast keeps negative chars out of std::isalnum, which is undefined for them.
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || others.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isFieldValueChar(char c) {
    auto u = static_cast<unsigned char>(c);
    // This admits HTAB, space, visible ASCII and bytes 0x80 and up, and refuses other control
    // bytes and DEL.
    return c == '\t' || (u >= 0x20 && u != 0x7f);
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `each` with every trimmed, non-empty element of a comma-separated field value.
template <typename Each> void forEachListElement(std::string_view value, Each each) {
    while (!value.empty()) {
        // Elements are trimmed and empty ones skipped, so "a, ,b," yields "a" then "b". The last
        // element runs to the end when no comma is left.
        std::size_t comma = value.find(',');
        std::string_view element = trim(value.substr(0, comma));
        if (!element.empty()) {
            each(element);
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

// "HTTP/1.0" or "HTTP/1.1"; -1 otherwise.
int minorVersionOf(std::string_view text) {
    if (text.size() != 8 || !text.starts_with("HTTP/1.") || (text[7] != '0' && text[7] != '1')) {
        return -1;
    }
    // "HTTP/1.1" gives 1.
    return text[7] - '0';
}

// The lines of a complete head, without the empty line that ends it. False on a bare CR or LF.
bool splitLines(std::string_view head, std::vector<std::string_view>& lines) {
    while (!head.empty()) {
        // The head ends in CRLF (see findHead), so the last line is followed by an empty remainder
        // and no empty line is added. A lone CR or LF left inside a line refuses the head.
        std::size_t end = head.find(lineEnd);
        std::string_view line = head.substr(0, end);
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            return false;
        }
        lines.push_back(line);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + lineEnd.size());
    }
    return true;
}

bool parseFields(std::span<const std::string_view> lines, std::vector<HeaderField>& fields) {
    // More than mostHeaderFields lines is refused before any of them is copied.
    if (lines.size() > mostHeaderFields) {
        return false;
    }
    for (std::string_view line : lines) {
        std::size_t colon = line.find(':');
        // No whitespace before the colon, and no obsolete line folding (a line that starts with whitespace).
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return false;
        }
        std::string_view value = trim(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), isFieldValueChar)) {
            return false;
        }
        // Repeated names are all kept, in arrival order; the functions below depend on seeing
        // every copy.
        fields.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return true;
}

std::vector<const HeaderField*> fieldsNamed(const std::vector<HeaderField>& fields, std::string_view name) {
    // The pointers point into `fields`, so they stay valid only while that vector is not changed.
    std::vector<const HeaderField*> found;
    for (const HeaderField& field : fields) {
        if (equalsIgnoringCase(field.name, name)) {
            found.push_back(&field);
        }
    }
    return found;
}

bool listHas(const std::vector<HeaderField>& fields, std::string_view name, std::string_view token) {
    bool has = false;
    // This checks every element of every field with that name, ignoring case. For example,
    // "Connection: keep-alive, Close" has "close".
    for (const HeaderField* field : fieldsNamed(fields, name)) {
        forEachListElement(field->value,
                           [&](std::string_view element) { has = has || equalsIgnoringCase(element, token); });
    }
    return has;
}

// Content-Length: every value the same run of digits (RFC 9110 §8.6). False when invalid; `present` says whether
// there was one.
bool contentLength(const std::vector<HeaderField>& fields, bool& present, uint64_t& length) {
    present = false;
    std::string seen;
    bool valid = true;
    for (const HeaderField* field : fieldsNamed(fields, "Content-Length")) {
        forEachListElement(field->value, [&](std::string_view element) {
            // At most 18 digits keeps the value below 10^18, well within uint64_t. Elements are
            // compared as text, so "0012" beside "12" is refused even though both are 12.
            bool digits = element.size() <= 18 &&
                          std::all_of(element.begin(), element.end(), [](char c) { return c >= '0' && c <= '9'; });
            valid = valid && digits && (seen.empty() || seen == element);
            seen = element;
        });
        present = true;
    }
    // A Content-Length field with no elements leaves `seen` empty and is refused. When no field is
    // present, the length comes out as 0.
    if (!valid || (present && seen.empty())) {
        return false;
    }
    length = 0;
    for (char c : seen) {
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Whether the last transfer coding is chunked; `present` says whether Transfer-Encoding was sent at all.
bool chunkedLast(const std::vector<HeaderField>& fields, bool& present) {
    std::string_view last;
    present = false;
    for (const HeaderField* field : fieldsNamed(fields, "Transfer-Encoding")) {
        present = true;
        // Only the last element of the last field counts. "gzip, chunked" is chunked, while
        // "chunked, gzip" is not, yet it still sets present.
        forEachListElement(field->value, [&](std::string_view element) { last = element; });
    }
    return equalsIgnoringCase(last, "chunked");
}

// A Connection field naming Content-Length or Transfer-Encoding would make the next hop drop the field that frames
// the body, so the message is refused rather than forwarded with a length the two ends read differently.
bool namesFramingField(const std::vector<HeaderField>& fields) {
    return listHas(fields, "Connection", "Content-Length") || listHas(fields, "Connection", "Transfer-Encoding");
}

// host[:port] or [v6]:port; `defaultPort` 0 means the port is required.
bool parseAuthority(std::string_view authority, uint16_t defaultPort, Target& target) {
    // When defaultPort is 0, a missing port leaves number at 0, and the check below refuses it.
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return false; // user information in a proxy request is refused rather than guessed at
    }
    std::string_view host;
    std::string_view port;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // "[::1]:8080" gives host "::1", stored without brackets, and port "8080". "[::1]" alone
        // takes the default port.
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) {
            return false;
        }
        port = rest.empty() ? rest : rest.substr(1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
            return false;
        }
    } else {
        // rfind finds the last colon, so "a:b:80" leaves host "a:b", which the character check
        // below refuses.
        std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) {
            return false;
        }
        bool nameChars = std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
        });
        if (host.empty() || host.size() > 255 || !nameChars) {
            return false;
        }
    }
    uint32_t number = defaultPort;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        number = 0;
        for (char c : port) {
            number = number * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    // Five digits can still exceed 65535, for example "70000", and "00000" gives 0; both are
    // refused here.
    if (number == 0 || number > 65535) {
        return false;
    }
    target.host = std::string(host);
    target.port = static_cast<uint16_t>(number);
    return true;
}

// http://authority[/path][?query][#fragment]: the destination and the origin form sent upstream.
bool parseAbsoluteUri(std::string_view uri, Target& destination, std::string& path) {
    constexpr std::string_view scheme = "http://";
    // Only the http scheme is accepted, in any case.
    if (uri.size() < scheme.size() || !equalsIgnoringCase(uri.substr(0, scheme.size()), scheme)) {
        return false;
    }
    uri.remove_prefix(scheme.size());
    std::size_t pathStart = uri.find_first_of("/?#");
    if (!parseAuthority(uri.substr(0, pathStart), 80, destination)) {
        return false;
    }
    std::string_view rest = pathStart == std::string_view::npos ? std::string_view() : uri.substr(pathStart);
    rest = rest.substr(0, rest.find('#'));
    path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return true;
}

bool requestLineValid(std::string_view line, RequestHead& head) {
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // There must be exactly two spaces: method, target, version.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    head.minorVersion = minorVersionOf(line.substr(second + 1));
    // The target may only contain visible ASCII (0x21 to 0x7e), so a tab or a control byte in it
    // refuses the line.
    bool visible = std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!isToken(method) || target.empty() || !visible || head.minorVersion < 0) {
        return false;
    }
    head.method = std::string(method);
    head.target = std::string(target);
    return true;
}

bool deriveRequest(RequestHead& head) {
    head.connect = head.method == "CONNECT";
    if (head.connect) {
        // For CONNECT only the authority is checked. Framing, keepAlive and expectsContinue keep
        // the values of the RequestHead() that parseRequestHead started from.
        return parseAuthority(head.target, 0, head.destination);
    }
    // A second Host field is refused. A single Host is not compared with the URI, because
    // encodeUpstreamRequest writes its own Host from the destination.
    if (!parseAbsoluteUri(head.target, head.destination, head.path) || fieldsNamed(head.fields, "Host").size() > 1) {
        return false;
    }
    bool hasLength = false;
    if (!contentLength(head.fields, hasLength, head.body.length)) {
        return false;
    }
    // A request whose length could be read two ways is refused (request smuggling), as is any coding but chunked
    // alone, and chunked from an HTTP/1.0 client.
    auto encodings = fieldsNamed(head.fields, "Transfer-Encoding");
    bool hasEncoding = !encodings.empty();
    // Only a single Transfer-Encoding field whose whole value is "chunked" passes. "gzip, chunked"
    // is refused, and so are two fields.
    if (hasEncoding && (hasLength || head.minorVersion == 0 || encodings.size() != 1 ||
                        !equalsIgnoringCase(encodings.front()->value, "chunked"))) {
        return false;
    }
    if (hasEncoding) {
        head.body.kind = BodyKind::Chunked;
    } else {
        // A Content-Length of 0 frames the same as no length: no body.
        head.body.kind = head.body.length > 0 ? BodyKind::Length : BodyKind::None;
    }
    if (namesFramingField(head.fields)) {
        return false;
    }
    // Only HTTP/1.1 without "close" in Connection keeps the connection open. HTTP/1.0 requests are
    // never kept alive here.
    head.keepAlive = head.minorVersion == 1 && !listHas(head.fields, "Connection", "close");
    head.expectsContinue = listHas(head.fields, "Expect", "100-continue");
    return true;
}

// Fields that concern one connection only (RFC 9110 §7.6.1), plus those the Connection field names.
bool isHopByHop(const std::vector<HeaderField>& fields, std::string_view name) {
    // Connection is itself in this list, so it is always dropped along with the fields it names.
    static constexpr std::array<std::string_view, 8> always = {
        "Connection",          "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate",
        "Proxy-Authorization", "TE",         "Trailer",          "Upgrade"};
    for (std::string_view hop : always) {
        if (equalsIgnoringCase(hop, name)) {
            return true;
        }
    }
    return listHas(fields, "Connection", name);
}

void appendFields(std::string& out, const std::vector<HeaderField>& fields, std::string_view alsoDrop1,
                  std::string_view alsoDrop2) {
    for (const HeaderField& field : fields) {
        // An empty alsoDrop matches no field, because parseFields only stores non-empty token
        // names.
        if (isHopByHop(fields, field.name) || equalsIgnoringCase(field.name, alsoDrop1) ||
            equalsIgnoringCase(field.name, alsoDrop2)) {
            continue;
        }
        out.append(field.name).append(": ").append(field.value).append(lineEnd);
    }
}

// An LF without its CR, or a CR followed by anything but LF. A CR at the very end may still get its LF.
bool hasBareLineBreak(std::string_view text) {
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", at + 1)) {
        // "a\nb" and "a\rb" are bare, and so is the first CR of "\r\r\n". "a\r" is not bare,
        // because its LF may still arrive.
        bool bare = text[at] == '\n' ? at == 0 || text[at - 1] != '\r' : at + 1 < text.size() && text[at + 1] != '\n';
        if (bare) {
            return true;
        }
    }
    return false;
}

// Finds the end of the head; Malformed once more than largestHead bytes came without one, and at the first bare
// CR or LF: a head ended by bare LFs would otherwise be waited for until the time limit.
ParseStatus findHead(std::span<const uint8_t> bytes, std::string_view& head, std::size_t& consumed) {
    // Only the first largestHead bytes are searched, so the terminator must begin within them.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), largestHead));
    std::size_t end = text.find(headEnd);
    // Only bytes up to and including the terminator are checked, so body bytes that follow the
    // head are not judged as head.
    if (hasBareLineBreak(end == std::string_view::npos ? text : text.substr(0, end + headEnd.size()))) {
        return ParseStatus::Malformed;
    }
    if (end == std::string_view::npos) {
        return bytes.size() >= largestHead ? ParseStatus::Malformed : ParseStatus::NeedMore;
    }
    head = text.substr(0, end + lineEnd.size());
    consumed = end + headEnd.size();
    return ParseStatus::Complete;
}

} // namespace

ParseStatus parseRequestHead(std::span<const uint8_t> bytes, RequestHead& head, std::size_t& consumed) {
    std::string_view text;
    std::size_t size = 0;
    ParseStatus found = findHead(bytes, text, size);
    if (found == ParseStatus::NeedMore) {
        // Judge the method and the request line as soon as they are there, so that garbage (another protocol, say)
        // is answered without waiting for more.
        std::string_view sofar(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // With no space yet, the method is the whole buffer so far, and each of its bytes must be
        // a token character. A leading space gives an empty method, which is refused unless the
        // buffer is empty.
        std::string_view method = sofar.substr(0, sofar.find(' '));
        std::size_t end = sofar.find(lineEnd);
        RequestHead probe;
        bool methodSoFar = (!method.empty() || sofar.empty()) && std::all_of(method.begin(), method.end(), isTokenChar);
        // Once a CRLF has arrived, the whole request line is checked into a throwaway probe, so
        // `head` is left untouched while more bytes are awaited.
        if (!methodSoFar || (end != std::string_view::npos && !requestLineValid(sofar.substr(0, end), probe))) {
            return ParseStatus::Malformed;
        }
        return ParseStatus::NeedMore;
    }
    if (found == ParseStatus::Malformed) {
        return found;
    }
    // head is reset so that nothing from an earlier parse stays in it. consumed is written only on
    // Complete.
    head = RequestHead();
    std::vector<std::string_view> lines;
    if (!splitLines(text, lines) || lines.empty() || !requestLineValid(lines.front(), head) ||
        !parseFields(std::span(lines).subspan(1), head.fields) || !deriveRequest(head)) {
        return ParseStatus::Malformed;
    }
    consumed = size;
    return ParseStatus::Complete;
}

ParseStatus parseResponseHead(std::span<const uint8_t> bytes, ResponseHead& head, std::size_t& consumed) {
    std::string_view text;
    std::size_t size = 0;
    ParseStatus found = findHead(bytes, text, size);
    // No early probe is made here: an incomplete response simply asks for more until findHead's
    // size limit is reached.
    if (found != ParseStatus::Complete) {
        return found;
    }
    head = ResponseHead();
    std::vector<std::string_view> lines;
    if (!splitLines(text, lines) || lines.empty()) {
        return ParseStatus::Malformed;
    }
    // HTTP/1.x SP 3DIGIT [SP reason]
    std::string_view status = lines.front();
    head.minorVersion = minorVersionOf(status.substr(0, 8));
    // For example, "HTTP/1.1 200 OK" passes with reason "OK". "HTTP/1.1 200" and "HTTP/1.1 200 "
    // both give an empty reason. "HTTP/1.1 200OK" is refused because byte 12 is not a space.
    bool digits = status.size() >= 12 && status[8] == ' ' &&
                  std::all_of(status.begin() + 9, status.begin() + 12, [](char c) { return c >= '0' && c <= '9'; });
    if (head.minorVersion < 0 || !digits || (status.size() > 12 && status[12] != ' ')) {
        return ParseStatus::Malformed;
    }
    head.status = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
    head.reason = status.size() > 13 ? std::string(status.substr(13)) : std::string();
    // A status below 100, such as "099", is refused.
    if (head.status < 100 || !std::all_of(head.reason.begin(), head.reason.end(), isFieldValueChar) ||
        !parseFields(std::span(lines).subspan(1), head.fields)) {
        return ParseStatus::Malformed;
    }
    consumed = size;
    return ParseStatus::Complete;
}

bool responseBody(const ResponseHead& head, std::string_view requestMethod, BodyFraming& body) {
    body = BodyFraming();
    if (namesFramingField(head.fields)) {
        return false;
    }
    // Answers to HEAD, 1xx, 204 and 304 have no body, whatever their fields say, so body keeps its
    // default-constructed framing.
    if (requestMethod == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304) {
        return true;
    }
    bool hasEncoding = false;
    if (chunkedLast(head.fields, hasEncoding)) {
        body.kind = BodyKind::Chunked;
        return true;
    }
    // Any Transfer-Encoding without chunked last is read until the connection closes, and
    // Content-Length is then not consulted.
    if (hasEncoding) {
        body.kind = BodyKind::UntilClose;
        return true;
    }
    bool hasLength = false;
    if (!contentLength(head.fields, hasLength, body.length)) {
        return false;
    }
    // Without Content-Length, the body runs until the connection closes. A length of 0 means no
    // body.
    body.kind = !hasLength ? BodyKind::UntilClose : body.length > 0 ? BodyKind::Length : BodyKind::None;
    return true;
}

std::string encodeUpstreamRequest(const RequestHead& head) {
    // A colon in the host can only come from the bracketed form, because parseAuthority refuses
    // colons in names. The brackets are therefore put back for the Host field.
    bool v6 = head.destination.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + head.destination.host + "]" : head.destination.host;
    if (head.destination.port != 80) {
        host += ":" + std::to_string(head.destination.port);
    }
    // The request line uses the origin-form path and the client's own minor version.
    std::string out = head.method + " " + head.path + " HTTP/1." + std::to_string(head.minorVersion) + "\r\n";
    out.append("Host: ").append(host).append(lineEnd);
    // Host comes from the URI (RFC 9112 §3.2.2); Expect is answered by the proxy itself.
    appendFields(out, head.fields, "Host", "Expect");
    // Every upstream request asks for the connection to be closed, so each upstream connection
    // carries one request.
    out.append("Connection: close\r\n\r\n");
    return out;
}

std::string encodeClientResponse(const ResponseHead& head, bool keepAlive) {
    // The status line always says HTTP/1.1, whatever version the upstream answered with.
    std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n";
    // With Transfer-Encoding the body ends by its coding (RFC 9112 §6.3); a Content-Length beside it would tell the
    // client another end.
    bool coded = !fieldsNamed(head.fields, "Transfer-Encoding").empty();
    appendFields(out, head.fields, coded ? "Content-Length" : "", {});
    // The upstream's own Connection field was dropped as hop-by-hop, so when keepAlive is true no
    // Connection field is sent.
    if (!keepAlive) {
        out.append("Connection: close\r\n");
    }
    out.append(lineEnd);
    return out;
}

std::string errorResponse(int status) {
    std::string reason;
    std::string body;
    switch (status) {
    case 400:
        reason = "Bad Request";
        body = "This port is a proxy: it serves CONNECT and absolute-URI requests only.\n";
        break;
    case 403:
        reason = "Forbidden";
        body = "Not allowed by the proxy's rules.\n";
        break;
    case 502:
        reason = "Bad Gateway";
        body = "The destination could not be reached.\n";
        break;
    case 504:
        reason = "Gateway Timeout";
        body = "The destination did not answer in time.\n";
        break;
    default:
        reason = "Error";
        body = "The proxy could not serve this request.\n";
        break;
    }
    // Content-Length is the byte size of the body, and Connection: close is always sent. A status
    // without a case gets the reason "Error".
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// This returns how many bytes belong to the chunked body. It stops after the final CRLF (Done),
// leaving later bytes to the next message, or at the first byte that fails. For example,
// "3\r\nabc\r\n0\r\n\r\n" uses all 13 bytes and ends Done.
std::size_t ChunkedScanner::scan(std::span<const uint8_t> bytes) {
    std::size_t used = 0;
    auto fail = [this] {
        _state = State::Failed;
    };
    while (used < bytes.size() && _state != State::Done && _state != State::Failed) {
        if (_state == State::Data) {
            // Chunk data is taken as one run, up to what is left of the chunk or of this buffer.
            // _remaining reaches 0 here, so the next size line builds up from zero.
            auto take = static_cast<std::size_t>(std::min<uint64_t>(_remaining, bytes.size() - used));
            used += take;
            _remaining -= take;
            if (_remaining == 0) {
                _state = State::DataCr;
            }
            continue;
        }
        char c = static_cast<char>(bytes[used]);
        switch (_state) {
        case State::Size:
            // At most 15 hex digits keeps the size below 2^60, so the sum cannot overflow. "1a"
            // gives 26.
            if (std::isxdigit(static_cast<unsigned char>(c)) != 0 && _sizeDigits < 15) {
                int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : lower(c) - 'a' + 10;
                _remaining = _remaining * 16 + static_cast<uint64_t>(digit);
                ++_sizeDigits;
            } else if (_sizeDigits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                _state = State::Extension;
                _lineBytes = 0;
            } else if (_sizeDigits > 0 && c == '\r') {
                _state = State::SizeLf;
            } else {
                fail();
            }
            break;
        case State::Extension:
            if (c == '\r') {
                _state = State::SizeLf;
            } else if (c == '\n' || ++_lineBytes > largestChunkExtension) {
                fail();
            }
            break;
        case State::SizeLf:
            if (c != '\n') {
                fail();
            } else {
                // A zero size is the last chunk: it is followed by trailer lines and the empty
                // line that ends the body.
                _state = _remaining == 0 ? State::TrailerStart : State::Data;
                _lineBytes = 0;
            }
            break;
        case State::DataCr:
            // The chunk data must be followed right away by CRLF.
            _state = c == '\r' ? State::DataLf : State::Failed;
            break;
        case State::DataLf:
            if (c != '\n') {
                fail();
            } else {
                _state = State::Size;
                _sizeDigits = 0;
            }
            break;
        case State::TrailerStart:
            // An immediate CR is the empty line that ends the body. Any other byte starts a
            // trailer line, except a bare LF, which fails.
            _state = c == '\r' ? State::EndLf : c == '\n' ? State::Failed : State::Trailer;
            break;
        case State::Trailer:
            if (c == '\r') {
                _state = State::TrailerLf;
            } else if (c == '\n') {
                fail();
            }
            break;
        case State::TrailerLf:
            _state = c == '\n' ? State::TrailerStart : State::Failed;
            break;
        case State::EndLf:
            _state = c == '\n' ? State::Done : State::Failed;
            break;
        default:
            break;
        }
        // A byte that fails the scan is not counted, so `used` stops in front of it.
        if (_state != State::Failed) {
            ++used;
        }
        // This counts bytes across all trailer lines together, since _lineBytes was reset only on
        // entering the trailer.
        if ((_state == State::Trailer || _state == State::TrailerLf) && ++_lineBytes > largestTrailer) {
            fail();
        }
    }
    return used;
}

} // namespace veskel::http
