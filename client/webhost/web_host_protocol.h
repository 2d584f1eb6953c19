// What the web panel and its web host process ("quorine-web") say to each other over the host's own stdin and
// stdout: one compact JSON object a line. The panel sends {"do": ...}, the host reports {"event": ...}.
//   panel -> host                                   host -> panel
//   load {url}          loads an http(s) address    window {id}         its native window, to embed
//   size {width,height} sizes the page              title {title}
//   run {id,script}     runs a script in the page   loadEnded {ok: true | false | null (stopped)}
//   click {x,y}         a click of the user's       handOff {url}       a navigation for the system browser
//   trust {id,ok}       answers a certificate       certificate {id,host,chain: [PEM...]}  waits for "trust"
//   quit                ends the host               rendererEnded {why,exitCode}
//                                                   result {id,value}   a script's result
// The host loads nothing it was not asked to. Stdin closing ends it too.
#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace WebHostProtocol {

inline QByteArray line(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// The message on one line, or nullopt when it is not a JSON object.
inline std::optional<QJsonObject> parse(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace WebHostProtocol
