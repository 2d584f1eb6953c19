// The web panel's Qt WebEngine view, built only into the web host process ("quorine-web", web_host_main.cpp):
// the client itself never maps Qt WebEngine, whose browser side cannot be shut down once started. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QWebEngineView;

// What the view reports.
struct WebViewCallbacks {
    // A user-started navigation to another document, or a window the user's click opened.
    std::function<void(const QUrl&)> handOff;
    // A certificate chain the web engine refused for `host`: `answer(true)` accepts it after all. The load waits
    // until the answer comes.
    std::function<void(const QList<QSslCertificate>&, const QString& host, std::function<void(bool)> answer)> askTrust;
    std::function<void(const QString&)> titleChanged;
    // A load ended: true loaded, false failed, nullopt stopped.
    std::function<void(std::optional<bool>)> loadEnded;
    // The page's renderer ended other than normally: why, and its exit code.
    std::function<void(const QString& why, int exitCode)> rendererEnded;
};

// A new web view on a page of its own that stays on the address it is given (see web_engine_view.cpp) and reports
// through `callbacks`. The caller owns it.
QWebEngineView* createWebView(const WebViewCallbacks& callbacks);
