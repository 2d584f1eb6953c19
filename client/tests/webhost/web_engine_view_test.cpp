// The web host's view in this process, against a page on a loopback HTTPS server: no frame of it reaches the
// system's opener with an address of another scheme, whoever starts the navigation.
#include <QDesktopServices>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include "support/test_https_server.h"
#include "support/test_pki.h"
#include "webhost/web_engine_view.h"

namespace {

// What would go to the system's opener for the test's own scheme.
class OpenerCatcher : public QObject {
    Q_OBJECT
public:
    OpenerCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("quorine-test"), this, "open"); }
    ~OpenerCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("quorine-test")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// The page: a frame holding a link to the server and one to another scheme, each a block the test can click.
const QByteArray page = R"(<!doctype html><html><body style="margin:0">
<iframe style="border:0;width:400px;height:300px" srcdoc="<body style='margin:0'>
<a href='/framed' style='display:block;width:300px;height:100px'>web</a>
<a href='quorine-test:opened-from-a-frame' style='display:block;width:300px;height:100px'>other</a>
</body>"></iframe></body></html>)";

constexpr QPoint webLinkInFrame(50, 50);
constexpr QPoint otherLinkInFrame(50, 150);

// How many links the frame shows now; -1 before the page answered.
int linksInFrame(QWebEngineView& view) {
    // Shared with the callback, which may come after a wait that gave up.
    auto links = std::make_shared<int>(-1);
    view.page()->runJavaScript(QStringLiteral("(function() { var d = document.querySelector('iframe').contentDocument;"
                                              "return d ? d.querySelectorAll('a').length : 0; })()"),
                               [links](const QVariant& result) { *links = result.toInt(); });
    if (!QTest::qWaitFor([&links] { return *links >= 0; }, 5000)) {
        return -1;
    }
    return *links;
}

void click(QWebEngineView& view, QPoint at) {
    QWidget* input = view.focusProxy() != nullptr ? view.focusProxy() : &view;
    QTest::mouseClick(input, Qt::LeftButton, {}, at);
}

} // namespace

class WebEngineViewTest : public QObject {
    Q_OBJECT
private slots:
    void framesLoadOnlyWebPages_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://127.0.0.1/x" << true;
        QTest::newRow("http") << "http://example.org/" << true;
        QTest::newRow("blank frame") << "about:blank" << true;
        QTest::newRow("inline frame") << "about:srcdoc" << true;
        QTest::newRow("another program's scheme") << "quorine-test:x" << false;
        QTest::newRow("mail") << "mailto:help@quorine.dev" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("other about page") << "about:settings" << false;
    }

    void framesLoadOnlyWebPages() {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(frameMayLoad(QUrl(address)), allowed);
    }

    void unknownSchemesNeverReachTheSystemsOpener() {
        QTemporaryDir folder;
        const TestCertificates certificates = testpki::makeServerCertificates(folder.path(), QStringLiteral("web"));
        TestHttpsServer server(certificates);
        server.setHandler([](const RecordedRequest& request) {
            return request.path() == "/framed" ? TestResponse{200, "text/html", {}, "<p>framed</p>"}
                                               : TestResponse{200, "text/html", {}, page};
        });
        OpenerCatcher opener;
        QList<QUrl> handedOff;
        WebViewCallbacks callbacks;
        callbacks.handOff = [&handedOff](const QUrl& url) {
            handedOff << url;
        };
        callbacks.askTrust = [](const QList<QSslCertificate>&, const QString&, bool, std::function<void(bool)> answer) {
            answer(true);
        };
        bool loaded = false;
        callbacks.loadEnded = [&loaded](std::optional<bool> ok) {
            loaded = loaded || ok.value_or(false);
        };
        callbacks.titleChanged = [](const QString&) {
        };
        callbacks.rendererEnded = [](const QString&, int) {
        };
        std::unique_ptr<QWebEngineView> view(createWebView(callbacks));
        QCOMPARE(view->page()->settings()->unknownUrlSchemePolicy(), QWebEngineSettings::DisallowUnknownUrlSchemes);
        QCOMPARE(QWebEngineProfile::defaultProfile()->settings()->unknownUrlSchemePolicy(),
                 QWebEngineSettings::DisallowUnknownUrlSchemes);
        view->resize(420, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->load(QUrl(server.baseUrl() + QStringLiteral("/panel.html")));
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 20'000);

        // A user's click inside the frame works (the frame's own web link loads there)...
        QTRY_COMPARE_WITH_TIMEOUT(linksInFrame(*view), 2, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(
            (click(*view, webLinkInFrame), server.distinctTargets().contains(QByteArrayLiteral("/framed"))), 10'000);
        // ...and on a link of another scheme it leads nowhere: not to the opener, not to the client.
        view->page()->runJavaScript(QStringLiteral("var f = document.querySelector('iframe'); f.srcdoc = f.srcdoc;"));
        QTRY_COMPARE_WITH_TIMEOUT(linksInFrame(*view), 2, 10'000);
        click(*view, otherLinkInFrame);
        // A script of the page can try too.
        view->page()->runJavaScript(
            QStringLiteral("var f = document.createElement('iframe'); f.src = 'quorine-test:opened-by-a-script';"
                           "document.body.appendChild(f);"));
        QTest::qWait(2000);
        QCOMPARE(opener.opened, QList<QUrl>());
        QCOMPARE(handedOff, QList<QUrl>());
    }
};

int main(int argc, char* argv[]) {
    // The web engine's renderer refuses to start as root with its sandbox (tests run as root in containers).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --no-zygote");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebEngineViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "web_engine_view_test.moc"
