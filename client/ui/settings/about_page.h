// The about page (route "/aboutPage"): customer service, the group, the privacy and terms pages, and the version
// row, which runs the upgrade check by hand. The four links come from the remote configuration; without it their
// rows do nothing. UI thread only.
#pragma once

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QMap>

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class AboutPageState;
class QLabel;
class ServerModel;
class UpgradeModel;

// A white row: a text on the left, an optional text on the right and an arrow at the end.
class AboutRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit AboutRow(const QString& text, QWidget* parent = nullptr);

    void setSideText(const QString& text);
    QString sideText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _text = nullptr;
    QLabel* _side = nullptr;
};

class AboutPage : public PlainPage {
    Q_OBJECT
public:
    // The rows, in their order.
    enum class Row { customerService, group, privacy, terms, version };
    Q_ENUM(Row)

    explicit AboutPage(ScreenContext& screens, QWidget* parent = nullptr);

    AboutPageState* state() const { return _state; }
    AboutRow* row(Row which) const { return _rows.value(which); }

    void showVersion(const QString& version);

signals:
    void rowPressed(AboutPage::Row which);

private:
    AboutPageState* _state = nullptr;
    QMap<Row, AboutRow*> _rows;
};

class AboutPageState : public ScreenState {
    Q_OBJECT
public:
    explicit AboutPageState(AboutPage& page, ScreenContext& screens);

    void onRowPressed(AboutPage::Row which);

signals:
    // A row press has run its course (a page or the browser opened, the check started, or nothing to do).
    void rowHandled(AboutPage::Row which);

protected:
    void didChangeDependencies() override;

private:
    void _openWebView(const QString& title, const std::optional<std::string>& url);
    // The check by hand: the loading overlay while it runs, and a toast for what it found.
    QCoro::Task<> _checkUpgrade();

    AboutPage& _page;
    QPointer<ServerModel> _serverModel;
    QPointer<UpgradeModel> _upgradeModel;
};
