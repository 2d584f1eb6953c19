// The route table: paths mapped to page factories, with a handler for paths it does not know.
#pragma once

#include <functional>
#include <map>

#include <QString>
#include <QUrlQuery>

class QWidget;

class Router {
public:
    // Builds the page of a route from the query part of its path.
    using Handler = std::function<QWidget*(const QUrlQuery& query)>;

    void define(const QString& path, Handler handler) { _routes[path] = std::move(handler); }
    void setNotFoundHandler(Handler handler) { _notFound = std::move(handler); }

    // The page for a path such as "/web-view?titleName=..."; nullptr when neither a route nor a not-found
    // handler matches.
    QWidget* build(const QString& pathWithQuery) const;

private:
    std::map<QString, Handler> _routes;
    Handler _notFound;
};
