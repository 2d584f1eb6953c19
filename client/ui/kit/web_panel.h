// A web page inside the window that stays on its start address. The page lives in a web host process of its own
// ("quorine-web" beside the program, web_host_main.cpp), started when the panel first shows a page and ended with
// the panel, so that nothing of Qt WebEngine is ever mapped into the client. The host's window shows inside the
// panel where the platform embeds foreign windows (xcb, Windows); elsewhere (offscreen) the page still loads and
// reports, only nothing is drawn. A host that ends by itself shows the failure notice with its reload. While an
// overlay covers the panel, a still picture of the page stands in for its window, which would hide the overlay.
// What the user starts towards another document — a link, a form, a click that opens a new window — goes to the
// system browser through AppTool::openInBrowser; the start page's own redirects, its frames and same-page (#)
// moves stay inside. A script's window.open without a click gets nothing. A build without Qt WebEngine (mingw-w64)
// has no web host: the panel says the page opens in the browser and offers a button that hands it to the system
// browser through the same gate. UI thread only.
#pragma once

#include <functional>
#include <map>

#include <QJsonValue>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QProcess;
class QPushButton;
class QStackedLayout;
class QWindow;
class NetworkFactory;
class Spinner;

class WebPanel : public QWidget {
    Q_OBJECT
public:
    // Answers certificate questions with the network factory of the start page that holds it.
    // With `networks`, which outlives the panel.
    explicit WebPanel(const NetworkFactory& networks, QWidget* parent = nullptr);
    ~WebPanel() override;

    // Shows the page at `startUrl`. An empty address, or one that is not http or https, shows `emptyText` (a
    // default when empty) and loads nothing.
    void open(const QString& startUrl, const QString& emptyText = {});

    QUrl startUrl() const { return _startUrl; }
    // Whether the page is still loading (the spinner shows).
    bool isLoading() const;
    // The area the page shows in; null until a page was opened (and again after its host ended).
    QWidget* view() const { return _pageArea; }
    // The web host process's id, 0 while none runs.
    qint64 hostProcessId() const;
    // The text shown instead of a page (an empty address, a failed load), empty while a page shows.
    QString noticeText() const;
    QPushButton* reloadButton() const { return _reload; }

    // Runs `script` in the page; `done` gets its result (never called when no page shows or the host ends first).
    void runScript(const QString& script, std::function<void(const QJsonValue&)> done);
    // A click at `point` of the page, as the user's own (where the page's window is not embedded, e.g. offscreen).
    void clickPage(const QPoint& point);

signals:
    void titleChanged(const QString& title);
    // The page finished loading: `ok` false when it failed (the failure notice with its reload shows).
    void loadSettled(bool ok);
    // An address was handed to the system browser (or refused there, with a toast).
    void handedOff(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const NetworkFactory& _networks;
    // False when the web host could not be started.
    bool _startHost();
    void _stopHost();
    void _send(const QJsonObject& message);
    void _sendSize();
    void _readHost();
    void _onHostMessage(const QJsonObject& message);
    void _onHostEnded();
    void _embed(const QString& windowId);
    bool _isCovered() const;
    void _updateCover();
    void _showPage();
    void _answerCertificate(const QJsonObject& question);
    void _handOff(const QUrl& url);
    void _onLoadFinished(bool ok);
    void _onRendererEnded(const QString& why, int exitCode);
    void _showNotice(const QString& text, bool withReload);

    QUrl _startUrl;
    QStackedLayout* _stack = nullptr;
    QWidget* _noticePane = nullptr;
    QLabel* _notice = nullptr;
    QPushButton* _reload = nullptr;
    QWidget* _loadingPane = nullptr;
    QWidget* _pageArea = nullptr;
    // A still picture of the page, shown instead while an overlay or a toast covers the panel.
    QLabel* _still = nullptr;
    QPointer<QWindow> _pageWindow;
    Spinner* _spinner = nullptr;
    QProcess* _host = nullptr;
    std::map<int, std::function<void(const QJsonValue&)>> _scripts;
    int _lastScriptId = 0;
};
