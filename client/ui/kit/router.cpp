/*
 * Parses routes: build() splits off the query at the first '?', looks the path up in the table and
 * hands the parsed arguments to its handler or to the not-found handler. RouteArgs keeps the raw
 * name and value pairs in order, and text() decodes a value only when asked.
 */
#include "router.h"

#include <QUrl>

#include "core/base/json_text.h"

RouteArgs::RouteArgs(const QString& query) {
    for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(u'=');
        // A bare item such as "flag" is kept with a null value.
        if (equals < 0) {
            _items.append({item, QString()});
        } else {
            _items.append({item.left(equals), item.mid(equals + 1)});
        }
    }
}

QString RouteArgs::text(const QString& key) const {
    for (const auto& [name, value] : _items) {
        if (name != key) {
            continue;
        }
        // Only the first matching name is read. Example: a value %22Hi%22 percent-decodes to "Hi"
        // with its quotes, and JSON decoding gives Hi.
        const std::optional<QString> text = JsonText::unquote(QByteArray::fromPercentEncoding(value.toUtf8()));
        if (!text) {
            throw RouteError("route parameter \"" + key.toStdString() + "\" is not a JSON text");
        }
        return *text;
    }
    throw RouteError("route parameter \"" + key.toStdString() + "\" is missing");
}

QWidget* Router::build(const QString& pathWithQuery) const {
    const qsizetype queryStart = pathWithQuery.indexOf(u'?');
    // With no '?' indexOf gives -1 and left(-1) returns the whole string, so "/" stays "/".
    const QString path = pathWithQuery.left(queryStart);
    const RouteArgs args(queryStart < 0 ? QString() : pathWithQuery.mid(queryStart + 1));
    auto it = _routes.find(path);
    if (it != _routes.end()) {
        return it->second(args);
    }
    // A RouteError thrown by a handler passes straight to the caller.
    return _notFound ? _notFound(args) : nullptr;
}
