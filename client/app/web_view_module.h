// The meeting point of the web panel and the module that holds its Qt WebEngine view ("quorine_web", beside the
// program). The panel loads the module when it first shows a page, so that a run that shows no web page never maps
// Qt WebEngine: its libraries alone keep about 25 MB resident and slow the start. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QWidget;

// What the view reports to its panel.
struct WebViewCallbacks {
    // A user-started navigation to another document, or a window the user's click opened.
    std::function<void(const QUrl&)> handOff;
    // Whether a certificate chain the web engine refused is trusted for `host` after all.
    std::function<bool(const QList<QSslCertificate>&, const QString& host)> trusts;
    std::function<void(const QString&)> titleChanged;
    // A load ended: true loaded, false failed, nullopt stopped.
    std::function<void(std::optional<bool>)> loadEnded;
    // The page's renderer ended other than normally: why, and its exit code.
    std::function<void(const QString& why, int exitCode)> rendererEnded;
};

// The module's one entry point: a new web view (a QWebEngineView on a page of its own) that reports through
// `callbacks`; its "url" property loads an address. The caller owns the widget; deleting it ends its page.
using CreateWebView = QWidget* (*)(const WebViewCallbacks& callbacks);
inline constexpr char createWebViewSymbol[] = "quorineCreateWebView";
