#include "web_panel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/api/network_factory.h"
#include "core/api/web_address.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/spinner.h"
#include "ui/kit/toast.h"
#include "webhost/web_host_protocol.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int spinnerSide = 40;
constexpr int errorDialogWidth = 300;

constexpr int hostQuitWaitMs = 1000;
const QString failureText = QStringLiteral("页面加载失败，请检查网络后重试");

// A build without Qt WebEngine (mingw-w64) has no web host: the panel offers its page to the system browser.
#ifdef QUORINE_WEB_HOST
constexpr bool webHostBuilt = true;
#else
constexpr bool webHostBuilt = false;
#endif
const QString inBrowserText = QStringLiteral("此页面将在浏览器中打开");
const QString inBrowserButton = QStringLiteral("在浏览器中打开");

QString hostProgram() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("quorine-web.exe");
#else
    const QString name = QStringLiteral("quorine-web");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

// Where a window of another process can be shown inside ours.
bool embedsForeignWindows() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"xcb" || platform == u"windows";
}

// The host draws on the client's display system. Its web engine refuses to start its renderer as root unless the
// sandbox is switched off (root is how the demo and the tests run in containers); an ordinary user keeps the
// sandbox. Without the sandbox the zygote processes have nothing to do: children start directly instead.
QProcessEnvironment hostEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        const QString name = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        QString flags = environment.value(name);
        for (const QString& flag : {QStringLiteral("--no-sandbox"), QStringLiteral("--no-zygote")}) {
            if (!flags.contains(flag)) {
                flags += flags.isEmpty() ? flag : u' ' + flag;
            }
        }
        environment.insert(name, flags);
    }
#endif
    return environment;
}

QList<QSslCertificate> certificatesOf(const QJsonArray& pems) {
    QList<QSslCertificate> chain;
    for (const QJsonValue& pem : pems) {
        chain += QSslCertificate::fromData(pem.toString().toLatin1(), QSsl::Pem);
    }
    return chain;
}

// "Error" with the code and message of a failure of the web view itself, and "Continue".
void openErrorDialog(QWidget* context, int code, const QString& message) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    layout->addWidget(Look::centredLabel(QStringLiteral("Error"), Look::font(56, true), Look::text));
    for (const QString& line :
         QStringList{QStringLiteral("Code: %1").arg(code), QStringLiteral("Message: ") + message}) {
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

WebPanel::WebPanel(const NetworkFactory& networks, QWidget* parent) : QWidget(parent), _networks(networks) {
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
    connect(_reload, &QPushButton::clicked, this, [this] {
        if (webHostBuilt) {
            open(_startUrl.toString());
        } else {
            _handOff(_startUrl);
        }
    });
    if (!webHostBuilt) {
        _reload->setText(inBrowserButton);
    }

    _loadingPane = new QWidget;
    _still = new QLabel;
    _still->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _stack = new QStackedLayout(this);
    _stack->addWidget(_noticePane);
    _stack->addWidget(_loadingPane);
    _stack->addWidget(_still);

    _spinner = new Spinner(spinnerSide, this);
    _spinner->hide();
}

WebPanel::~WebPanel() {
    _stopHost();
}

void WebPanel::open(const QString& startUrl, const QString& emptyText) {
    const QUrl url(startUrl.trimmed(), QUrl::StrictMode);
    if (!isWebAddress(url)) {
        if (!startUrl.trimmed().isEmpty()) {
            qWarning() << "web panel: not an http(s) address, nothing loaded:" << startUrl;
        }
        _startUrl = QUrl();
        _showNotice(emptyText.isEmpty() ? QStringLiteral("暂无可显示的页面") : emptyText, false);
        return;
    }
    _startUrl = url;
    if (!webHostBuilt) {
        _showNotice(inBrowserText, true);
        return;
    }
    if (_host == nullptr && !_startHost()) {
        _showNotice(failureText, true);
        return;
    }
    // The page's window would cover the spinner: it shows once loaded.
    _stack->setCurrentWidget(_loadingPane);
    _spinner->show();
    _spinner->raise();
    _send({{u"do"_s, u"load"_s}, {u"url"_s, _startUrl.toString()}});
}

bool WebPanel::isLoading() const {
    return _spinner->isVisible();
}

qint64 WebPanel::hostProcessId() const {
    return _host != nullptr ? _host->processId() : 0;
}

QString WebPanel::noticeText() const {
    return _stack->currentWidget() == _noticePane ? _notice->text() : QString();
}

void WebPanel::runScript(const QString& script, std::function<void(const QJsonValue&)> done) {
    if (_host == nullptr) {
        return;
    }
    const int id = ++_lastScriptId;
    _scripts.emplace(id, std::move(done));
    _send({{u"do"_s, u"run"_s}, {u"id"_s, id}, {u"script"_s, script}});
}

void WebPanel::clickPage(const QPoint& point) {
    _send({{u"do"_s, u"click"_s}, {u"x"_s, point.x()}, {u"y"_s, point.y()}});
}

void WebPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Overlays open as children of the window.
    window()->removeEventFilter(this);
    window()->installEventFilter(this);
}

bool WebPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::ChildAdded) {
        // Once the new child is made and shown.
        QTimer::singleShot(0, this, &WebPanel::_updateCover);
    }
    return QWidget::eventFilter(watched, event);
}

void WebPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    _sendSize();
}

bool WebPanel::_startHost() {
    const QString program = hostProgram();
    if (!QFileInfo::exists(program)) {
        qWarning() << "web panel: the web host is missing:" << program;
        return false;
    }
    _host = new QProcess(this);
    _host->setProcessEnvironment(hostEnvironment());
    _host->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(_host, &QProcess::readyReadStandardOutput, this, &WebPanel::_readHost);
    connect(_host, &QProcess::finished, this, &WebPanel::_onHostEnded);
    connect(_host, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            _onHostEnded();
        }
    });
    _pageArea = new QWidget;
    _pageArea->setObjectName(QStringLiteral("webPageArea"));
    _stack->addWidget(_pageArea);
    _host->start(program, {});
    _sendSize();
    return _host != nullptr;
}

// Asks the host to quit and lets it go: the panel closes without waiting, the process object goes when the process
// has ended, and a host still there after a moment is killed.
void WebPanel::_stopHost() {
    if (_host == nullptr) {
        return;
    }
    QProcess* host = std::exchange(_host, nullptr);
    host->disconnect(this);
    host->setParent(nullptr);
    // The embedded window goes first, while its process still owns it.
    delete std::exchange(_pageArea, nullptr);
    connect(host, &QProcess::finished, host, &QObject::deleteLater);
    QTimer::singleShot(hostQuitWaitMs, host, [host] {
        qWarning() << "web panel: the web host did not quit in time; killed";
        host->kill();
    });
    host->write(WebHostProtocol::line({{u"do"_s, u"quit"_s}}));
    host->closeWriteChannel();
}

void WebPanel::_send(const QJsonObject& message) {
    if (_host != nullptr) {
        _host->write(WebHostProtocol::line(message));
    }
}

// Where the page's window is embedded the container sizes it; elsewhere the host learns the panel's size.
void WebPanel::_sendSize() {
    if (_host != nullptr && !embedsForeignWindows()) {
        const QSize size = this->size().shrunkBy(_stack->contentsMargins());
        _send({{u"do"_s, u"size"_s}, {u"width"_s, size.width()}, {u"height"_s, size.height()}});
    }
}

void WebPanel::_readHost() {
    while (_host != nullptr && _host->canReadLine()) {
        const QByteArray line = _host->readLine();
        if (const std::optional<QJsonObject> message = WebHostProtocol::parse(line)) {
            _onHostMessage(*message);
        } else {
            qWarning() << "web panel: not a message from the web host:" << line.left(200);
        }
    }
}

void WebPanel::_onHostMessage(const QJsonObject& message) {
    const QString event = message.value(u"event").toString();
    if (event == u"window") {
        _embed(message.value(u"id").toString());
    } else if (event == u"title") {
        emit titleChanged(message.value(u"title").toString());
    } else if (event == u"loadEnded") {
        const QJsonValue ok = message.value(u"ok");
        if (ok.isBool()) {
            _onLoadFinished(ok.toBool());
        } else {
            _spinner->hide();
            _showPage();
        }
    } else if (event == u"handOff") {
        _handOff(QUrl(message.value(u"url").toString()));
    } else if (event == u"certificate") {
        _answerCertificate(message);
    } else if (event == u"rendererEnded") {
        _onRendererEnded(message.value(u"why").toString(), message.value(u"exitCode").toInt());
    } else if (event == u"result") {
        const auto found = _scripts.find(message.value(u"id").toInt());
        if (found != _scripts.end()) {
            const std::function<void(const QJsonValue&)> done = std::move(found->second);
            _scripts.erase(found);
            done(message.value(u"value"));
        }
    }
}

// A host that ends other than by the panel's asking: like a failed load.
void WebPanel::_onHostEnded() {
    if (_host == nullptr) {
        return;
    }
    qWarning() << "web panel: the web host ended:" << _host->errorString() << "exit code" << _host->exitCode();
    std::exchange(_host, nullptr)->deleteLater();
    delete std::exchange(_pageArea, nullptr);
    _scripts.clear();
    const bool wasLoading = isLoading();
    _showNotice(failureText, true);
    if (wasLoading) {
        emit loadSettled(false);
    }
}

// The host's window inside the page area, in place of the one it made before.
void WebPanel::_embed(const QString& windowId) {
    bool valid = false;
    const WId id = windowId.toULongLong(&valid);
    if (!valid || id == 0 || _pageArea == nullptr || !embedsForeignWindows()) {
        return;
    }
    QWindow* page = QWindow::fromWinId(id);
    if (page == nullptr) {
        qWarning() << "web panel: the web host's window cannot be embedded";
        return;
    }
    if (_pageArea->layout() == nullptr) {
        auto* layout = new QVBoxLayout(_pageArea);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    qDeleteAll(_pageArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    _pageArea->layout()->addWidget(QWidget::createWindowContainer(page, _pageArea));
    _pageWindow = page;
}

// Whether an overlay opened over the one that holds the panel (or over the window, for a panel in none), or a toast
// shows over the panel.
bool WebPanel::_isCovered() const {
    const QList<Overlay*> open = Overlay::openOver(this);
    if (open.size() > open.indexOf(Overlay::enclosing(const_cast<WebPanel*>(this))) + 1) {
        return true;
    }
    const QRect area(mapTo(window(), QPoint(0, 0)), size());
    const QList<Toast*> toasts = AppTool::toastsOver(this);
    return std::any_of(toasts.begin(), toasts.end(),
                       [&area](const Toast* toast) { return toast->geometry().intersects(area); });
}

// The page's window is drawn by another process above all of the panel's widgets: an overlay or a toast over the
// panel would hide behind it. A still picture of the page stands in while one is open.
void WebPanel::_updateCover() {
    constexpr auto once = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    for (Overlay* overlay : Overlay::openOver(this)) {
        connect(overlay, &Overlay::closed, this, &WebPanel::_updateCover, once);
    }
    for (Toast* toast : AppTool::toastsOver(this)) {
        connect(toast, &Toast::closed, this, &WebPanel::_updateCover, once);
    }
    const bool covered = _isCovered();
    if (covered && _pageArea != nullptr && _stack->currentWidget() == _pageArea) {
        QPixmap picture;
        if (!_pageWindow.isNull() && _pageWindow->screen() != nullptr) {
            picture = _pageWindow->screen()->grabWindow(_pageWindow->winId());
            picture.setDevicePixelRatio(devicePixelRatioF());
        }
        _still->setPixmap(picture);
        _stack->setCurrentWidget(_still);
    } else if (!covered && _stack->currentWidget() == _still) {
        _showPage();
    }
}

void WebPanel::_showPage() {
    if (_pageArea != nullptr) {
        _stack->setCurrentWidget(_isCovered() ? static_cast<QWidget*>(_still) : _pageArea);
    }
}

// The web engine knows only the system's authorities; the service's own pages may be signed by the deployment's,
// which the service client trusts too.
void WebPanel::_answerCertificate(const QJsonObject& question) {
    const bool trusted = _networks.acceptsRefusedWebChain(certificatesOf(question.value(u"chain").toArray()),
                                                          question.value(u"host").toString(),
                                                          question.value(u"unknownAuthority").toBool());
    _send({{u"do"_s, u"trust"_s}, {u"id"_s, question.value(u"id")}, {u"ok"_s, trusted}});
}

void WebPanel::_handOff(const QUrl& url) {
    AppTool::openInBrowser(this, url.toString());
    emit handedOff(url);
}

void WebPanel::_onLoadFinished(bool ok) {
    _spinner->hide();
    if (ok) {
        _showPage();
    } else {
        _showNotice(failureText, true);
    }
    emit loadSettled(ok);
}

void WebPanel::_onRendererEnded(const QString& why, int exitCode) {
    // The page is gone; its window, drawn by another process, would hide the dialog too.
    _showNotice(failureText, true);
    // After the current frame: the host's other messages of this read may still be handled.
    QTimer::singleShot(0, this, [this, exitCode, why] { openErrorDialog(this, exitCode, why); });
}

void WebPanel::_showNotice(const QString& text, bool withReload) {
    _spinner->hide();
    _notice->setText(text);
    _reload->setVisible(withReload);
    _stack->setCurrentWidget(_noticePane);
}
