/*
 * Builds the application list page and runs its state. The page lays out one clickable row per
 * installed application inside a white scroll area. The state loads the list once through the app
 * model, flips an application's mark on tap, writes the marks to preferences and, while connected,
 * reconnects so the change takes effect. Rows report taps by index, so the state's _apps and the
 * page's _rows must stay in the same order; both come from the same vector in _load.
 */
#include "app_list_page.h"

#include <memory>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "core/connection/app_model.h"
#include "core/connection/excluded_apps.h"
#include "core/base/detach.h"
#include "ui/home/connection_result.h"
#include "ui/home/home_mode.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"

namespace {

// Side in pixels of the square icon; decoded icons are scaled to fit inside it, keeping their
// aspect ratio.
constexpr int iconSide = 36;

// An excluded application shows the "unselect" switch and an included one the "select" switch, so
// the switch reads as "accelerated".
QString switchAsset(bool excluded) {
    return excluded ? QStringLiteral("assets/node_switch_unselect.png")
                    : QStringLiteral("assets/node_switch_select.png");
}

// One application: icon, name in bold over its identifier in grey, and the switch on the right.
class AppRow : public QAbstractButton {
public:
    AppRow(const platform::InstalledApp& app, bool excluded) {
        setObjectName(QStringLiteral("appRow"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(60);
        icon = new QLabel;
        icon->setFixedSize(iconSide, iconSide);
        const QImage picture = Look::decodedPicture(QByteArray::fromStdString(app.iconBytes));
        // When the icon bytes do not decode, the label stays empty at its fixed size, so the texts
        // stay aligned with other rows and hasIcon reports false.
        if (!picture.isNull()) {
            icon->setPixmap(
                QPixmap::fromImage(picture.scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        auto* name = new ElidedLabel;
        name->setFullText(QString::fromStdString(app.name));
        name->setFont(Look::font(52, true));
        auto* id = new ElidedLabel;
        id->setFullText(QString::fromStdString(app.id));
        id->setFont(Look::font(42));
        Look::setTextColour(id, Look::textMuted);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(name);
        texts->addWidget(id);
        toggle = new QLabel;
        toggle->setObjectName(QStringLiteral("appSwitch"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 6, 16, 6);
        layout->setSpacing(12);
        layout->addWidget(icon);
        layout->addLayout(texts, 1);
        layout->addWidget(toggle);
        // Every child lets mouse events through, so a press anywhere on the row reaches the button
        // itself and emits clicked.
        for (QWidget* part : {static_cast<QWidget*>(icon), static_cast<QWidget*>(name), static_cast<QWidget*>(id),
                              static_cast<QWidget*>(toggle)}) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setExcluded(excluded);
    }

    void setExcluded(bool excluded) {
        asset = switchAsset(excluded);
        QPixmap picture = Look::picture(asset);
        // The ratio makes the switch 22 logical pixels high whatever the asset's pixel height; a
        // 66-pixel-high asset gets ratio 3.
        picture.setDevicePixelRatio(picture.height() / 22.0);
        toggle->setPixmap(picture);
    }

    QLabel* icon = nullptr;
    QLabel* toggle = nullptr;
    // Kept so switchPicture can report which switch picture the row shows.
    QString asset;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), isDown() ? Look::rowFill : QColor(Qt::white));
        painter.setPen(QColor(0xEE, 0xEE, 0xEE));
        // The separator under each row is inset 16 pixels from both sides.
        painter.drawLine(16, height() - 1, width() - 16, height() - 1);
    }
};

} // namespace

AppListPage::AppListPage(ScreenContext& screens) : PlainPage(QStringLiteral("加速应用列表")) {
    setObjectName(QStringLiteral("AppListPage"));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("appList"));
    _list = new QVBoxLayout(list);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(0);
    // The stretch stays last: showApps inserts rows before it by index, so the rows pack at the
    // top.
    _list->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #appList { background: white; }"));
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    _state = new AppListPageState(*this, screens);
    connect(this, &AppListPage::rowTapped, _state, &AppListPageState::onRowTapped);
}

void AppListPage::showApps(const std::vector<platform::InstalledApp>& apps, const QStringList& excluded) {
    // Deleting a row also removes it from the layout, leaving only the stretch before the new rows
    // go in.
    for (QAbstractButton* row : _rows) {
        delete row;
    }
    _rows.clear();
    for (const platform::InstalledApp& app : apps) {
        // The mark is found by comparing the application's identifier with the stored identifiers.
        auto* row = new AppRow(app, excluded.contains(QString::fromStdString(app.id)));
        const int index = int(_rows.size());
        // Each row captures its position, which is also its index in `apps`, so the state can look
        // the application up directly.
        connect(row, &QAbstractButton::clicked, this, [this, index] { emit rowTapped(index); });
        _list->insertWidget(index, row);
        _rows.push_back(row);
    }
}

void AppListPage::showExcluded(int index, bool excluded) {
    static_cast<AppRow*>(_rows.at(index))->setExcluded(excluded);
}

QString AppListPage::switchPicture(int index) const {
    return static_cast<AppRow*>(_rows.at(index))->asset;
}

bool AppListPage::hasIcon(int index) const {
    return !static_cast<AppRow*>(_rows.at(index))->icon->pixmap().isNull();
}

AppListPageState::AppListPageState(AppListPage& page, ScreenContext& screens)
    : ScreenState(page, screens), _page(page) {}

// The model is refreshed on each call, but the list loads only once: _loaded is set before the
// load starts, so later calls never start a second one.
void AppListPageState::didChangeDependencies() {
    _appModel = model<AppModel>();
    if (!_loaded) {
        _loaded = true;
        detach(_load(), "application list");
    }
}

QCoro::Task<> AppListPageState::_load() {
    // The guard lets the coroutine tell whether the state was destroyed while it waited.
    QPointer<AppListPageState> self(this);
    std::optional<std::vector<platform::InstalledApp>> apps;
    {
        // The loading view lasts only for this scope; it is gone before the result is used.
        LoadingView::Guard loading(context());
        apps = co_await _appModel->listApps();
    }
    if (!self) {
        co_return;
    }
    // A failure shows a toast, then carries on with an empty list, so the page is still drawn and
    // listed is still emitted.
    if (!apps) {
        toast(QStringLiteral("获取应用列表失败"));
    }
    _apps = apps.value_or(std::vector<platform::InstalledApp>());
    _excluded = ExcludedApps::read(app().preferences());
    _page.showApps(_apps, _excluded);
    emit listed();
}

void AppListPageState::onRowTapped(int index) {
    // Out-of-range indices are ignored, including taps that come before the list has loaded.
    if (index < 0 || index >= int(_apps.size())) {
        return;
    }
    if (!ExcludedApps::markable(_apps[index].id)) {
        toast(QStringLiteral("该应用无法设置"));
        return;
    }
    const QString id = QString::fromStdString(_apps[index].id);
    const bool excluded = _excluded.contains(id);
    if (excluded) {
        // removeAll drops every copy of the identifier, so a duplicate in the stored list cannot
        // leave the application marked.
        _excluded.removeAll(id);
    } else {
        _excluded.append(id);
    }
    // The switch is redrawn at once, before storing and reconnecting, whatever the reconnect's
    // outcome.
    _page.showExcluded(index, !excluded);
    detach(_storeAndApply(), "excluded applications");
}

// The controller reads the marks at each connect, so a change made while connected reconnects at once, as a mode
// change does. Taps during a reconnect are taken up by one more reconnect once it is over.
QCoro::Task<> AppListPageState::_storeAndApply() {
    QPointer<AppListPageState> self(this);
    // The marks are written on every call, even during a reconnect, so the stored list is always
    // the latest.
    ExcludedApps::write(app().preferences(), _excluded);
    // While a reconnect runs, a tap only raises the flag; the running loop sees it and reconnects
    // once more, so three taps during one reconnect lead to one extra reconnect, not three.
    if (_applying) {
        _changedWhileApplying = true;
        co_return;
    }
    _applying = true;
    do {
        _changedWhileApplying = false;
        // No model or not connected: nothing to apply now; the stored marks are read at the next
        // connect.
        if (_appModel.isNull() || !_appModel->connected()) {
            break;
        }
        const int result = co_await _appModel->reconnect();
        if (!self) {
            co_return;
        }
        const QString message = connectionResultText(result);
        if (!message.isEmpty()) {
            toast(message);
        }
        // Any result other than done ends the loop even if more taps came in; their marks are
        // already stored.
        if (result != AppModel::done) {
            break;
        }
    } while (_changedWhileApplying);
    // marksApplied is emitted once, by the call that ran the loop, not by the taps it absorbed.
    _applying = false;
    emit marksApplied();
}
