#include "web_panel.h"

#include <QAction>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "api/http_util.h"
#include "app/app_tool.h"
#include "app/look.h"
#include "app/overlay_dialog.h"
#include "app/spinner.h"

namespace {

constexpr int spinnerSide = 40;
constexpr int errorDialogWidth = 300;

using HandOff = std::function<void(const QUrl&)>;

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
        : QWebEnginePage(profile, parent), _handOff(std::move(handOff)) {}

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
// instead. Redirects, reloads, frames and same-page moves are the page's own business.
class PanelPage : public QWebEnginePage {
public:
    PanelPage(QWebEngineProfile* profile, HandOff handOff, QObject* parent)
        : QWebEnginePage(profile, parent), _handOff(std::move(handOff)) {
        // Without a user's click a script cannot open a window at all.
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        const bool userStarted = type == NavigationTypeLinkClicked || type == NavigationTypeFormSubmitted;
        if (!isMainFrame || !userStarted || this->url().isEmpty() || sameDocument(url, this->url())) {
            return true;
        }
        _handOff(url);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        return new NewWindowCatcher(profile(), _handOff, this);
    }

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

// The web engine's renderer refuses to start as root unless its sandbox is switched off (root is how the demo
// and the tests run in containers); an ordinary user keeps the sandbox.
void switchSandboxOffForRoot() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0) {
        return;
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--no-sandbox")) {
        flags += flags.isEmpty() ? "--no-sandbox" : " --no-sandbox";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
#endif
}

// "Error" with the code and message of a failure of the web view itself, and "Continue".
void openErrorDialog(QWidget* context, int code, const QString& message) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    layout->addWidget(Look::centredLabel(QStringLiteral("Error"), Look::font(56, true), Look::text));
    for (const QString& line : QStringList{QStringLiteral("Code: %1").arg(code), QStringLiteral("Message: ") + message}) {
        auto* label = new QLabel(line);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(Look::font(44));
        layout->addWidget(label);
    }
    auto* proceed = Look::textButton(QStringLiteral("Continue"), Look::accent, QStringLiteral("continueButton"));
    layout->addWidget(proceed, 0, Qt::AlignRight);
    OverlayDialog* dialog = OverlayDialog::open(context, content, errorDialogWidth);
    QObject::connect(proceed, &QPushButton::clicked, dialog, &Overlay::dismiss);
}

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

WebPanel::WebPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WebPanel"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    _noticePane = new QWidget;
    auto* noticeLayout = new QVBoxLayout(_noticePane);
    noticeLayout->setContentsMargins(30, 0, 30, 0);
    noticeLayout->addStretch(2);
    _notice = Look::centredLabel(QString(), Look::font(46), Look::textMuted);
    _notice->setObjectName(QStringLiteral("webNotice"));
    _notice->setWordWrap(true);
    noticeLayout->addWidget(_notice);
    _reload = Look::textButton(QStringLiteral("重新加载"), Look::accent, QStringLiteral("reloadButton"));
    noticeLayout->addWidget(_reload, 0, Qt::AlignHCenter);
    noticeLayout->addStretch(3);
    connect(_reload, &QPushButton::clicked, this, [this] { open(_startUrl.toString()); });

    _stack = new QStackedLayout(this);
    _stack->addWidget(_noticePane);

    _spinner = new Spinner(spinnerSide, this);
    _spinner->hide();
}

WebPanel::~WebPanel() = default;

void WebPanel::prepareEngine() {
    // Qt WebEngine shares its OpenGL context with the widgets; this must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    switchSandboxOffForRoot();
}

void WebPanel::open(const QString& startUrl, const QString& emptyText) {
    const QUrl url(startUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        if (!startUrl.trimmed().isEmpty()) {
            qWarning() << "web panel: not an http(s) address, nothing loaded:" << startUrl;
        }
        _startUrl = QUrl();
        _showNotice(emptyText.isEmpty() ? QStringLiteral("暂无可显示的页面") : emptyText, false);
        return;
    }
    _startUrl = url;
    if (_view == nullptr) {
        _createView();
    }
    _stack->setCurrentWidget(_view);
    _spinner->show();
    _spinner->raise();
    _view->load(_startUrl);
}

bool WebPanel::isLoading() const {
    return _spinner->isVisible();
}

QString WebPanel::noticeText() const {
    return _stack->currentWidget() == _noticePane ? _notice->text() : QString();
}

void WebPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void WebPanel::_createView() {
    switchSandboxOffForRoot();
    _view = new PanelView;
    auto* page = new PanelPage(QWebEngineProfile::defaultProfile(), [this](const QUrl& url) { _handOff(url); },
                               _view);
    page->setBackgroundColor(Qt::white);
    _view->setPage(page);
    _stack->addWidget(_view);
    connect(_view, &QWebEngineView::titleChanged, this, &WebPanel::titleChanged);
    // The web engine knows only the system's authorities; the service's own pages may be signed by the
    // deployment's, which the service client trusts too.
    connect(page, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
        if (HttpUtil::getInstance().trustsCertificateChain(error.certificateChain(), error.url().host())) {
            error.acceptCertificate();
        } else {
            qWarning() << "web panel: certificate refused for" << error.url().host() << error.description();
            error.rejectCertificate();
        }
    });
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            _onLoadFinished(true);
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            _onLoadFinished(false);
        } else if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
            _spinner->hide();
        }
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status != QWebEnginePage::NormalTerminationStatus) {
                    _onRendererEnded(int(status), exitCode);
                }
            });
}

void WebPanel::_handOff(const QUrl& url) {
    AppTool::openInBrowser(this, url.toString());
    emit handedOff(url);
}

void WebPanel::_onLoadFinished(bool ok) {
    _spinner->hide();
    if (!ok) {
        _showNotice(QStringLiteral("页面加载失败，请检查网络后重试"), true);
    }
    emit loadSettled(ok);
}

void WebPanel::_onRendererEnded(int status, int exitCode) {
    // After the current frame: the page's own signal handlers may still be running.
    const QString message = terminationText(QWebEnginePage::RenderProcessTerminationStatus(status));
    QTimer::singleShot(0, this, [this, exitCode, message] { openErrorDialog(this, exitCode, message); });
}

void WebPanel::_showNotice(const QString& text, bool withReload) {
    _spinner->hide();
    _notice->setText(text);
    _reload->setVisible(withReload);
    _stack->setCurrentWidget(_noticePane);
}
