// The route table: paths mapped to page factories, with a handler for paths it does not know. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>

#include <QList>
#include <QPair>
#include <QString>

class QWidget;

// A route could not build its page: a parameter is missing or is not a JSON-encoded text.
class RouteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The query part of a route's path, its values still percent-encoded.
class RouteArgs {
public:
    explicit RouteArgs(const QString& query = {});

    // The first value of `key`, percent-decoded and then JSON-decoded back to the text; throws RouteError when the
    // parameter is missing or is not a JSON text.
    QString text(const QString& key) const;

private:
    QList<QPair<QString, QString>> _items;
};

class Router {
public:
    using Handler = std::function<QWidget*(const RouteArgs& args)>;

    void define(const QString& path, Handler handler) { _routes[path] = std::move(handler); }
    void setNotFoundHandler(Handler handler) { _notFound = std::move(handler); }
    bool hasRoute(const QString& path) const { return _routes.contains(path); }

    // The page for a path such as "/web-view?titleName=...&url=..."; nullptr when neither a route nor a not-found
    // handler matches. Throws RouteError when the route cannot build its page.
    QWidget* build(const QString& pathWithQuery) const;

private:
    std::map<QString, Handler> _routes;
    Handler _notFound;
};
