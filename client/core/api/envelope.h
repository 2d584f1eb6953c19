// The envelope of every answer of the service: "success", "msg" and "data". One reader for all services, so that
// an answer of another shape (an error object of a gateway, a "code" without "success") is a failed call and never
// passes for a refusal.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class Envelope {
public:
    using Json = nlohmann::ordered_json;

    // Whether the call judges "success": where it does, it must be a boolean.
    enum class Success { required, ignored };

    // Throws DecodeError unless `body` is an object and, when required, its "success" a boolean. `body` must
    // outlive the envelope: `data` points into it.
    static Envelope read(const Json& body, const char* what, Success success = Success::required);
    // The envelope of an answer that must say yes with "success" true; throws ServiceRefusal with its "msg" when it
    // says no, DecodeError when it is not an envelope.
    static Envelope accepted(const Json& body, const char* what);
    // Whether an answer says yes the other way some calls use: "code" 200. Any other answer, of any shape, is no.
    static bool codeAccepted(const Json& body);
    // Throws ServiceRefusal, with the "msg" of an object, unless the answer says yes with "code" 200: such a call
    // has no failed answer, only a refusal.
    static void acceptedByCode(const Json& body, const char* what);

    // The "success" boolean; false when it is ignored and not a boolean.
    bool success = false;
    // The "msg" text; none when absent, null or not text.
    std::optional<std::string> msg;
    // The "data" member; null when absent or null.
    const Json* data = nullptr;

    // "data" of the expected type; DecodeError naming the call otherwise.
    const Json& dataObject() const;
    std::string dataText() const;
    // "data" -> `key`, which must be present (null included).
    const Json& dataMember(const char* key) const;

private:
    std::string _what;
};
