/*
 * Reads the common answer envelope from a parsed body and offers two ways to accept an answer:
 * accepted requires "success" to be true, and acceptedByCode requires "code" 200. The `what`
 * stored in the envelope names the call in the errors raised later by the data accessors.
 */
#include "envelope.h"

#include "core/base/errors.h"

Envelope Envelope::read(const Json& body, const char* what, Success success) {
    if (!body.is_object()) {
        throw DecodeError(std::string(what) + ": the answer is not a JSON object");
    }
    Envelope envelope;
    envelope._what = what;
    auto found = body.find("success");
    const bool isBoolean = found != body.end() && found->is_boolean();
    if (success == Success::required && !isBoolean) {
        throw DecodeError(std::string(what) + ": \"success\" must be a boolean");
    }
    // When "success" is ignored and is absent or not a boolean, it reads as false.
    envelope.success = isBoolean && found->get<bool>();
    auto msg = body.find("msg");
    if (msg != body.end() && msg->is_string()) {
        envelope.msg = msg->get<std::string>();
    }
    auto data = body.find("data");
    // A null "data" is treated as absent, so dataObject and dataText throw for it.
    if (data != body.end() && !data->is_null()) {
        envelope.data = &*data;
    }
    return envelope;
}

const Envelope::Json& Envelope::dataObject() const {
    if (data == nullptr || !data->is_object()) {
        throw DecodeError(_what + ": \"data\" must be an object");
    }
    return *data;
}

std::string Envelope::dataText() const {
    if (data == nullptr || !data->is_string()) {
        throw DecodeError(_what + ": \"data\" must be text");
    }
    return data->get<std::string>();
}

const Envelope::Json& Envelope::dataMember(const char* key) const {
    const Json& object = dataObject();
    auto member = object.find(key);
    if (member == object.end()) {
        throw DecodeError(_what + ": \"data\" -> \"" + key + "\" is missing");
    }
    return *member;
}

Envelope Envelope::accepted(const Json& body, const char* what) {
    Envelope envelope = read(body, what);
    if (!envelope.success) {
        // A refusal without a text raises ServiceRefusal with an empty message.
        throw ServiceRefusal(envelope.msg.value_or(""));
    }
    return envelope;
}

bool Envelope::codeAccepted(const Json& body) {
    // A missing "code" defaults to null, which never equals 200. The number 200 matches whether
    // stored as an integer or as 200.0; the text "200" does not.
    return body.is_object() && body.value("code", Json()) == 200;
}

void Envelope::acceptedByCode(const Json& body, const char* what) {
    if (!codeAccepted(body)) {
        // With Success::ignored, read cannot throw here because the body is already known to be an
        // object, so a refusal without "success" still gives its "msg". A non-object answer
        // refuses with an empty message.
        const std::optional<std::string> msg = body.is_object() ? read(body, what, Success::ignored).msg : std::nullopt;
        throw ServiceRefusal(msg.value_or(""));
    }
}
