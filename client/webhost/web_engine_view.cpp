// The web panel's Qt WebEngine view. The page stays on its start address: what the user starts towards another
// document goes to the hand-off, a script's window.open without a click gets nothing.
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/api/web_address.h"
#include "webhost/web_engine_view.h"

namespace {

using HandOff = std::function<void(const QUrl&)>;

// The web engine hands an address of a scheme it does not know to the system's opener (ShellExecute on Windows)
// when a user's click leads there, even inside a frame: never in the panel.
void refuseUnknownSchemes(QWebEngineSettings* settings) {
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

// Two addresses of the same document: the fragment, "." and ".." segments and a trailing "/" do not count.
bool sameDocument(const QUrl& a, const QUrl& b) {
    constexpr auto plain = QUrl::RemoveFragment | QUrl::NormalizePathSegments | QUrl::StripTrailingSlash;
    return a.adjusted(plain) == b.adjusted(plain);
}

// Receives what the page asks for a new window (the popup blocker lets only a user's click through): the first
// address it would load goes to the system browser, and the page is dropped unused.
class NewWindowCatcher : public QWebEnginePage {
public:
    NewWindowCatcher(QWebEngineProfile* profile, HandOff handOff, QObject* parent)
        : QWebEnginePage(profile, parent), _handOff(std::move(handOff)) {
        refuseUnknownSchemes(settings());
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame && !_done) {
            _done = true;
            _handOff(url);
            deleteLater();
        }
        return false;
    }

private:
    HandOff _handOff;
    bool _done = false;
};

// The panel's page: a link or form of the user's that leads to another document goes to the system browser
// instead (the client refuses what is not a web address). Redirects, reloads, frames and same-page moves are the
// page's own business, as long as they stay on the web.
class PanelPage : public QWebEnginePage {
public:
    PanelPage(QWebEngineProfile* profile, HandOff handOff, QObject* parent)
        : QWebEnginePage(profile, parent), _handOff(std::move(handOff)) {
        // Without a user's click a script cannot open a window at all.
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        refuseUnknownSchemes(settings());
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        const bool userStarted = type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted;
        if (isMainFrame && userStarted && !this->url().isEmpty() && !sameDocument(url, this->url())) {
            _handOff(url);
            return false;
        }
        return frameMayLoad(url);
    }

    QWebEnginePage* createWindow(WebWindowType) override { return new NewWindowCatcher(profile(), _handOff, this); }

private:
    HandOff _handOff;
};

// The web view with its context menu trimmed to what makes sense inside the panel: no new windows, no page
// source, no saving.
class PanelView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        for (const QWebEnginePage::WebAction unwanted :
             {QWebEnginePage::OpenLinkInThisWindow, QWebEnginePage::OpenLinkInNewWindow,
              QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInNewBackgroundTab,
              QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::DownloadImageToDisk,
              QWebEnginePage::DownloadMediaToDisk, QWebEnginePage::ViewSource, QWebEnginePage::SavePage,
              QWebEnginePage::InspectElement}) {
            menu->removeAction(pageAction(unwanted));
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->actions().isEmpty()) {
            delete menu;
            return;
        }
        menu->popup(event->globalPos());
    }
};

QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("the page's renderer ended abnormally");
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("the page's renderer crashed");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("the page's renderer was killed");
    case QWebEnginePage::NormalTerminationStatus:
        break;
    }
    return QStringLiteral("the page's renderer ended");
}

} // namespace

bool frameMayLoad(const QUrl& url) {
    return isWebAddress(url) || url.toString() == u"about:blank" || url.toString() == u"about:srcdoc";
}

QWebEngineView* createWebView(const WebViewCallbacks& callbacks) {
    refuseUnknownSchemes(QWebEngineProfile::defaultProfile()->settings());
    auto* view = new PanelView;
    auto* page = new PanelPage(QWebEngineProfile::defaultProfile(), callbacks.handOff, view);
    page->setBackgroundColor(Qt::white);
    view->setPage(page);
    QObject::connect(view, &QWebEngineView::titleChanged, view, callbacks.titleChanged);
    // The web engine knows only the system's authorities; in development the service's own pages are signed by the
    // deployment's. The client answers (ui/kit/web_panel.cpp); the load waits for the answer.
    QObject::connect(
        page, &QWebEnginePage::certificateError, view,
        [askTrust = callbacks.askTrust](QWebEngineCertificateError error) {
            error.defer();
            const bool unknownAuthorityOnly = error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid;
            askTrust(error.certificateChain(), error.url().host(), unknownAuthorityOnly, [error](bool trusted) mutable {
                if (trusted) {
                    error.acceptCertificate();
                } else {
                    qWarning() << "web panel: certificate refused for" << error.url().host() << error.description();
                    error.rejectCertificate();
                }
            });
        });
    QObject::connect(page, &QWebEnginePage::loadingChanged, view,
                     [loadEnded = callbacks.loadEnded](const QWebEngineLoadingInfo& info) {
                         switch (info.status()) {
                         case QWebEngineLoadingInfo::LoadSucceededStatus:
                             loadEnded(true);
                             break;
                         case QWebEngineLoadingInfo::LoadFailedStatus:
                             loadEnded(false);
                             break;
                         case QWebEngineLoadingInfo::LoadStoppedStatus:
                             loadEnded(std::nullopt);
                             break;
                         case QWebEngineLoadingInfo::LoadStartedStatus:
                             break;
                         }
                     });
    QObject::connect(
        page, &QWebEnginePage::renderProcessTerminated, view,
        [ended = callbacks.rendererEnded](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
            if (status != QWebEnginePage::NormalTerminationStatus) {
                ended(terminationText(status), exitCode);
            }
        });
    return view;
}
