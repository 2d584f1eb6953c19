// The web host process ("quorine-web"): shows the web panel's page in a window of its own, which the panel embeds,
// and talks to the panel over its own stdin and stdout (web_host_protocol.h). It ends when asked or when stdin
// closes, and every web engine process with it: the client itself never maps Qt WebEngine.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/api/web_address.h"
#include "webhost/web_engine_view.h"
#include "webhost/web_host_protocol.h"

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QSize startSize(420, 600);
constexpr int largestSide = 10000;

// Moves the channel off fd 1, which then leads to stderr: whatever else writes to stdout (Chromium, libraries, the
// web engine's child processes that inherit it) cannot garble the messages.
int takeStdout() {
    std::fflush(stdout);
#ifdef Q_OS_WIN
    const int channel = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    const int channel = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
    return channel;
}

QJsonArray pemChain(const QList<QSslCertificate>& chain) {
    QJsonArray pems;
    for (const QSslCertificate& certificate : chain) {
        pems.append(QString::fromLatin1(certificate.toPem()));
    }
    return pems;
}

class WebHost : public QObject {
public:
    explicit WebHost(int channel) {
        _clock.start();
        _out.open(channel, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        _view.reset(createWebView(callbacks()));
        // A bare window that no window manager takes over, shown off screen until the panel embeds it: the page
        // renders only in a shown window.
        _view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::X11BypassWindowManagerHint);
        _view->setAttribute(Qt::WA_ShowWithoutActivating);
        _view->resize(startSize);
        _view->move(-2 * largestSide, -2 * largestSide);
        // The window is made anew when the page first renders (its surface changes): the panel embeds each.
        qApp->installEventFilter(this);
        _view->show();
        reportWindow();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _view.get() && event->type() == QEvent::WinIdChange) {
            reportWindow();
        } else if (event->type() == QEvent::MouseButtonPress && !_view->isActiveWindow()) {
            // Embedded, the window gets no focus from a window manager: a click takes the keyboard to the page.
            _view->activateWindow();
        }
        return false;
    }

    void handle(const QByteArray& line) {
        const std::optional<QJsonObject> message = WebHostProtocol::parse(line);
        const QString what = message ? message->value(u"do").toString() : QString();
        if (what == u"load") {
            load(QUrl(message->value(u"url").toString(), QUrl::StrictMode));
        } else if (what == u"size") {
            _view->resize(std::clamp(message->value(u"width").toInt(), 1, largestSide),
                          std::clamp(message->value(u"height").toInt(), 1, largestSide));
        } else if (what == u"run") {
            runScript(message->value(u"id").toInt(), message->value(u"script").toString());
        } else if (what == u"click") {
            click(QPoint(message->value(u"x").toInt(), message->value(u"y").toInt()));
        } else if (what == u"trust") {
            answerTrust(message->value(u"id").toInt(), message->value(u"ok").toBool());
        } else if (what == u"quit") {
            QCoreApplication::quit();
        } else {
            qWarning() << "web host: not a message it knows:" << line.left(200);
        }
    }

private:
    WebViewCallbacks callbacks() {
        WebViewCallbacks callbacks;
        callbacks.handOff = [this](const QUrl& url) {
            send({{u"event"_s, u"handOff"_s}, {u"url"_s, url.toString()}});
        };
        callbacks.askTrust = [this](const QList<QSslCertificate>& chain, const QString& host, bool unknownAuthorityOnly,
                                    std::function<void(bool)> answer) {
            const int id = ++_lastId;
            _trustAnswers.emplace(id, std::move(answer));
            send({{u"event"_s, u"certificate"_s},
                  {u"id"_s, id},
                  {u"host"_s, host},
                  {u"chain"_s, pemChain(chain)},
                  {u"unknownAuthority"_s, unknownAuthorityOnly}});
        };
        callbacks.titleChanged = [this](const QString& title) {
            send({{u"event"_s, u"title"_s}, {u"title"_s, title}});
        };
        callbacks.loadEnded = [this](std::optional<bool> ok) {
            send({{u"event"_s, u"loadEnded"_s}, {u"ok"_s, ok ? QJsonValue(*ok) : QJsonValue()}});
        };
        callbacks.rendererEnded = [this](const QString& why, int exitCode) {
            send({{u"event"_s, u"rendererEnded"_s}, {u"why"_s, why}, {u"exitCode"_s, exitCode}});
        };
        return callbacks;
    }

    void load(const QUrl& url) {
        if (!isWebAddress(url)) {
            qWarning() << "web host: not an http(s) address, nothing loaded:" << url;
            return;
        }
        _view->setUrl(url);
    }

    void runScript(int id, const QString& script) {
        _view->page()->runJavaScript(script, [this, id](const QVariant& value) {
            send({{u"event"_s, u"result"_s}, {u"id"_s, id}, {u"value"_s, QJsonValue::fromVariant(value)}});
        });
    }

    // As the user's own click: the page takes it as a user gesture. The web engine orders input by its time.
    void click(const QPoint& point) {
        QWidget* target = _view->focusProxy() != nullptr ? _view->focusProxy() : _view.get();
        const QPoint global = target->mapToGlobal(point);
        const std::pair<QEvent::Type, Qt::MouseButtons> steps[] = {{QEvent::MouseMove, Qt::NoButton},
                                                                   {QEvent::MouseButtonPress, Qt::LeftButton},
                                                                   {QEvent::MouseButtonRelease, Qt::NoButton}};
        for (const auto& [type, buttons] : steps) {
            QMouseEvent event(type, point, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            event.setTimestamp(quint64(_clock.elapsed()) + 1);
            QCoreApplication::sendEvent(target, &event);
        }
    }

    void answerTrust(int id, bool trusted) {
        const auto found = _trustAnswers.find(id);
        if (found == _trustAnswers.end()) {
            return;
        }
        const std::function<void(bool)> answer = std::move(found->second);
        _trustAnswers.erase(found);
        answer(trusted);
    }

    void reportWindow() {
        const WId id = _view->internalWinId();
        if (id != 0 && id != _reportedWindow) {
            _reportedWindow = id;
            send({{u"event"_s, u"window"_s}, {u"id"_s, QString::number(id)}});
        }
    }

    void send(const QJsonObject& message) { _out.write(WebHostProtocol::line(message)); }

    QFile _out;
    std::unique_ptr<QWebEngineView> _view;
    std::map<int, std::function<void(bool)>> _trustAnswers;
    int _lastId = 0;
    QElapsedTimer _clock;
    WId _reportedWindow = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    const int channel = takeStdout();
    // Qt WebEngine shares its OpenGL context with the widgets; this must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The same name as the client: the web engine keeps its profile under it.
    QApplication::setApplicationName(QStringLiteral("Quorine"));
    QApplication::setQuitOnLastWindowClosed(false);
    WebHost host(channel);

    // Blocking reads on a thread of their own (a pipe cannot be watched the same way on every system); each line
    // is handled on the UI thread. The panel closes stdin after "quit", so the thread always ends.
    std::thread reader([&app, &host] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                &app, [&host, bytes = QByteArray::fromStdString(line)] { host.handle(bytes); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int status = app.exec();
    reader.join();
    return status;
}
