// A web page inside the window that stays on its start address. The page is shown in a Qt WebEngine view made
// only when a panel first opens, by a module loaded then (web_view_module.h: start-up stays light), and released
// with the panel (its renderer process ends).
// What the user starts towards another document — a link, a form, a click that opens a new window — goes to the
// system browser through AppTool::openInBrowser; the start page's own redirects, its frames and same-page (#)
// moves stay inside. A script's window.open without a click gets nothing. UI thread only.
#pragma once

#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;
class Spinner;

class WebPanel : public QWidget {
    Q_OBJECT
public:
    explicit WebPanel(QWidget* parent = nullptr);
    ~WebPanel() override;

    // Shows the page at `startUrl`. An empty address, or one that is not http or https, shows `emptyText` (a
    // default when empty) and loads nothing.
    void open(const QString& startUrl, const QString& emptyText = {});

    QUrl startUrl() const { return _startUrl; }
    // Whether the page is still loading (the spinner shows).
    bool isLoading() const;
    // The web view (a QWebEngineView); null until a page was opened.
    QWidget* view() const { return _view; }
    // The text shown instead of a page (an empty address, a failed load), empty while a page shows.
    QString noticeText() const;
    QPushButton* reloadButton() const { return _reload; }

    // Sets up the web engine's process-wide switches; call before the QApplication is made.
    static void prepareEngine();

signals:
    void titleChanged(const QString& title);
    // The page finished loading: `ok` false when it failed (the failure notice with its reload shows).
    void loadSettled(bool ok);
    // An address was handed to the system browser (or refused there, with a toast).
    void handedOff(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // False when the web view module is missing.
    bool _createView();
    void _handOff(const QUrl& url);
    void _onLoadFinished(bool ok);
    void _onRendererEnded(const QString& why, int exitCode);
    void _showNotice(const QString& text, bool withReload);

    QUrl _startUrl;
    QStackedLayout* _stack = nullptr;
    QWidget* _noticePane = nullptr;
    QLabel* _notice = nullptr;
    QPushButton* _reload = nullptr;
    QWidget* _view = nullptr;
    Spinner* _spinner = nullptr;
};
