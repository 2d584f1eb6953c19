// What the screen tests share: the local service on a free loopback port, a recorder of every toast, and the
// program's start page in a 420 x 700 window (registry, navigator, home frame) with ways to open a route, find the
// open overlays and wait for a screen's signal.
#pragma once

#include <memory>

#include <QLabel>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/account/user_model.h"
#include "core/api/http_util.h"
#include "core/app_context.h"
#include "core/api/user_service.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "support/await.h"
#include "support/window_steps.h"
#include "ui/home/home_page.h"
#include "ui/kit/navigation.h"
#include "ui/kit/navigator.h"
#include "ui/kit/overlay.h"
#include "ui/kit/router.h"
#include "ui/kit/sail_app.h"
#include "ui/kit/start_page.h"
#include "ui/kit/title_bar.h"
#include "ui/kit/toast.h"

namespace screentest {

// The local service with a fresh database, for one test. Its log (e-mail codes included) is kept.
class LocalService {
public:
    // Points the API base address of `app` at the service. `port` 0 picks a free one.
    explicit LocalService(AppContext& app, const QStringList& options = {}, int port = 0) {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&_process, &QProcess::readyRead, &_process, [this] { _log += _process.readAll(); });
        _process.start(QStringLiteral(DEVSERVICE_PATH), QStringList{QStringLiteral("--port"), QString::number(port),
                                                                    QStringLiteral("--data-dir"), _data.path()} +
                                                            options);
        QVERIFY(_process.waitForStarted(10000));
        const QRegularExpression listening(QStringLiteral("listening on https://127\\.0\\.0\\.1:(\\d+)\\n"));
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(_log)).hasMatch(), 10000);
        _port = listening.match(QString::fromUtf8(_log)).captured(1).toInt();
        QVERIFY(_port > 0);
        app.http().setApiBase(baseUrl());
    }
    ~LocalService() {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }
    // The last code the service "mailed" to `email` for `type` (1 registration, 2 reset); empty if none yet.
    QString lastCode(const QString& email, int type) const {
        const QRegularExpression line(QStringLiteral("verification code for %1 \\(type %2\\): (\\d+)")
                                          .arg(QRegularExpression::escape(email))
                                          .arg(type));
        QString code;
        for (auto it = line.globalMatch(QString::fromUtf8(_log)); it.hasNext();) {
            code = it.next().captured(1);
        }
        return code;
    }
    // How many requests for `path` ("GET /node/list") the service has answered so far.
    int requests(const QString& methodAndPath) const {
        return int(QString::fromUtf8(_log).count(methodAndPath + u' '));
    }
    // Runs SQL on the service's database (the sqlite3 program), to shape demo data.
    void sql(const QString& statement) const {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {_data.filePath(QStringLiteral("devservice.sqlite3")), statement});
        QVERIFY(sqlite.waitForFinished(10000));
        QVERIFY2(sqlite.exitCode() == 0, sqlite.readAllStandardError().constData());
    }

    // The rows of a query on the service's database, one line each, columns separated by "|".
    QStringList query(const QString& statement) const {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {_data.filePath(QStringLiteral("devservice.sqlite3")), statement});
        if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0) {
            qWarning("query failed: %s", sqlite.readAllStandardError().constData());
            return {};
        }
        return QString::fromUtf8(sqlite.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _data;
    QProcess _process;
    QByteArray _log;
    int _port = 0;
};

// Records every toast of a window in the order they appear.
class ToastRecorder : public QObject {
public:
    explicit ToastRecorder(QWidget* window) { window->installEventFilter(this); }
    QStringList messages;
    void clear() {
        messages.clear();
        _taken = 0;
    }
    // The toasts since the last take.
    QStringList take() {
        QStringList taken = messages.mid(_taken);
        _taken = int(messages.size());
        return taken;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            if (auto* toast = qobject_cast<Toast*>(static_cast<QChildEvent*>(event)->child())) {
                messages << toast->message();
            }
        }
        return false;
    }

private:
    int _taken = 0;
};

// The start page in a 420 x 700 window: the registry, the main application and its home frame, as the program
// runs them.
struct ScreenWindow {
    QWidget window;
    StartPage* start = nullptr;
    ToastRecorder toasts{&window};

    explicit ScreenWindow(ScreenContext& screens) : _screens(screens) {
        window.resize(420, 700);
        start = new StartPage(screens, &window);
        start->resize(window.size());
        window.show();
        activate();
    }
    // Keyboard tests need the window active (the offscreen platform can lose it between screens).
    void activate() {
        if (QApplication::activeWindow() != &window) {
            window.activateWindow();
            if (!QTest::qWaitForWindowActive(&window)) {
                qWarning("the test window did not become active");
            }
        }
    }
    Navigator* navigator() const { return start->sailApp()->navigator(); }
    template <typename Model> Model& model() const { return start->registry().get<Model>(); }
    // Waits for the home screen's own start-up (it runs under every screen opened here), then closes the dialogs
    // it opened and forgets its toasts, so that a test sees only what its own screen does.
    void settleHome() {
        auto* home = qobject_cast<HomePage*>(navigator()->widget(0));
        QVERIFY(home != nullptr);
        QSignalSpy startUp(home->state(), &HomePageState::startUpSettled);
        if (!home->state()->settled()) {
            QVERIFY(startUp.wait(30000));
        }
        closeOverlays();
        toasts.clear();
    }
    // Opens a route on top of the navigator and returns its page.
    template <typename Page> Page* open(const QString& path) {
        activate();
        QWidget* page = _screens.navigation.build(path);
        navigator()->push(page);
        QTest::qWait(0);
        activate();
        return qobject_cast<Page*>(page);
    }
    // Builds a route's page without opening it.
    template <typename Page> Page* build(const QString& path) const {
        return qobject_cast<Page*>(_screens.navigation.build(path));
    }
    template <typename Page> Page* top() const { return qobject_cast<Page*>(navigator()->currentWidget()); }
    template <typename Content> QList<Content*> overlaysWith() const {
        QList<Content*> found;
        for (Overlay* overlay : Overlay::openOver(&window)) {
            if (auto* content = qobject_cast<Content*>(overlay->content())) {
                found << content;
            }
        }
        return found;
    }
    void closeOverlays() {
        for (Overlay* overlay : Overlay::openOver(&window)) {
            overlay->dismiss();
        }
    }
    QString topTitle() const {
        auto* bar = navigator()->currentWidget()->findChild<TitleBar*>();
        return bar != nullptr ? bar->title() : QString();
    }

private:
    ScreenContext& _screens;
};

inline void storeToken(AppContext& app, const QString& token) {
    QVERIFY(await(app.preferences().writeToken(token)));
}

// Logs in at the service the base address of `app` points at and stores the token, as the login screen does.
inline void logIn(AppContext& app, const char* email, const char* password) {
    const LoginRecord login =
        await(UserService(app.http()).login(QString::fromUtf8(email), QString::fromUtf8(password)));
    QVERIFY(!login.accessToken.isEmpty());
    storeToken(app, login.accessToken);
}

} // namespace screentest
