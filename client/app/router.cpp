/*
 * Splits the path from its query at the first '?', then builds the page through the exact route
 * match or the not-found handler.
 */
#include "router.h"

QWidget* Router::build(const QString& pathWithQuery) const {
    const qsizetype queryStart = pathWithQuery.indexOf(u'?');
    const QString path = pathWithQuery.left(queryStart);
    // For "/web-view?a=1" the path is "/web-view" and the query "a=1"; with no '?', left(-1) keeps
    // the whole string.
    const QUrlQuery query(queryStart < 0 ? QString() : pathWithQuery.mid(queryStart + 1));
    auto it = _routes.find(path);
    if (it != _routes.end()) {
        return it->second(query);
    }
    return _notFound ? _notFound(query) : nullptr;
}
