// "加速应用列表": the installed applications, each with a switch that leaves it out of acceleration. The marks are
// stored under QUORINE_NOT_ALLOW_APP_LIST as identifiers joined with ";". AppListPage draws the rows;
// AppListPageState lists the applications (off the UI thread, within a time limit), keeps the marks and, while
// connected, reconnects so that they apply.
// UI thread only.
#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QStringList>

#include "core/platform/installed_apps.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class AppListPageState;
class AppModel;
class QAbstractButton;
class QVBoxLayout;

class AppListPage : public PlainPage {
    Q_OBJECT
public:
    AppListPage(ScreenContext& screens);

    AppListPageState* state() const { return _state; }

    // One row per application, in the order given, each switch drawn from `excluded`.
    void showApps(const std::vector<platform::InstalledApp>& apps, const QStringList& excluded);
    // Redraws the switch of row `index`.
    void showExcluded(int index, bool excluded);

    int rowCount() const { return int(_rows.size()); }
    QAbstractButton* row(int index) const { return _rows.at(index); }
    // The asset name of row `index`'s switch picture.
    QString switchPicture(int index) const;
    bool hasIcon(int index) const;

signals:
    void rowTapped(int index);

private:
    AppListPageState* _state = nullptr;
    QVBoxLayout* _list = nullptr;
    std::vector<QAbstractButton*> _rows;
};

class AppListPageState : public ScreenState {
    Q_OBJECT
public:
    explicit AppListPageState(AppListPage& page, ScreenContext& screens);

    const std::vector<platform::InstalledApp>& apps() const { return _apps; }
    const QStringList& excluded() const { return _excluded; }
    bool loaded() const { return _loaded; }

    // A tap on row `index`: flips its mark and stores the marks; an application whose identifier cannot be a mark
    // (ExcludedApps::markable) keeps its switch, with a toast.
    void onRowTapped(int index);

signals:
    // The first load has finished (with the list, or with its failure toast).
    void listed();
    // A change of the marks has been stored and, when connected, applied by reconnecting (with its toast).
    void marksApplied();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _load();
    QCoro::Task<> _storeAndApply();

    AppListPage& _page;
    std::vector<platform::InstalledApp> _apps;
    QStringList _excluded;
    bool _loaded = false;
    QPointer<AppModel> _appModel;
    bool _applying = false;
    bool _changedWhileApplying = false;
};
