#include "web_panel.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "api/http_util.h"
#include "app/app_tool.h"
#include "app/look.h"
#include "app/overlay_dialog.h"
#include "app/spinner.h"
#include "app/web_view_module.h"

namespace {

constexpr int spinnerSide = 40;
constexpr int errorDialogWidth = 300;

// The web view module's entry point, loaded once and kept (Qt WebEngine cannot be unloaded); null when the module
// is missing.
CreateWebView webViewFactory() {
    static const CreateWebView create = [] {
        QLibrary module(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorine_web")));
        auto found = reinterpret_cast<CreateWebView>(module.resolve(createWebViewSymbol));
        if (found == nullptr) {
            qWarning() << "web panel: the web view module did not load:" << module.errorString();
        }
        return found;
    }();
    return create;
}

// The web engine's renderer refuses to start as root unless its sandbox is switched off (root is how the demo
// and the tests run in containers); an ordinary user keeps the sandbox. Without the sandbox the zygote processes
// have nothing to do, yet they would outlive every panel (about 45 MB together): children start directly instead.
void switchSandboxOffForRoot() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0) {
        return;
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const QByteArray& flag : {QByteArrayLiteral("--no-sandbox"), QByteArrayLiteral("--no-zygote")}) {
        if (!flags.contains(flag)) {
            flags += flags.isEmpty() ? flag : " " + flag;
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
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

WebPanel::~WebPanel() {
    // Before the panel's members go: the page may still report while it is torn down.
    delete _view;
}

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
    if (_view == nullptr && !_createView()) {
        _showNotice(QStringLiteral("页面加载失败，请检查网络后重试"), true);
        return;
    }
    _stack->setCurrentWidget(_view);
    _spinner->show();
    _spinner->raise();
    _view->setProperty("url", _startUrl);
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

bool WebPanel::_createView() {
    switchSandboxOffForRoot();
    const CreateWebView create = webViewFactory();
    if (create == nullptr) {
        return false;
    }
    WebViewCallbacks callbacks;
    callbacks.handOff = [this](const QUrl& url) { _handOff(url); };
    callbacks.trusts = [](const QList<QSslCertificate>& chain, const QString& host) {
        return HttpUtil::getInstance().trustsCertificateChain(chain, host);
    };
    callbacks.titleChanged = [this](const QString& title) { emit titleChanged(title); };
    callbacks.loadEnded = [this](std::optional<bool> ok) {
        if (ok) {
            _onLoadFinished(*ok);
        } else {
            _spinner->hide();
        }
    };
    callbacks.rendererEnded = [this](const QString& why, int exitCode) { _onRendererEnded(why, exitCode); };
    _view = create(callbacks);
    _stack->addWidget(_view);
    return true;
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

void WebPanel::_onRendererEnded(const QString& why, int exitCode) {
    // After the current frame: the page's own signal handlers may still be running.
    QTimer::singleShot(0, this, [this, exitCode, why] { openErrorDialog(this, exitCode, why); });
}

void WebPanel::_showNotice(const QString& text, bool withReload) {
    _spinner->hide();
    _notice->setText(text);
    _reload->setVisible(withReload);
    _stack->setCurrentWidget(_noticePane);
}
