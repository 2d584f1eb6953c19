/*
 * Lists the devices the account is logged in on and unbinds the others. On the first dependency
 * change, the state reads this machine's device id and then the list from the plan service. It
 * hands both to the page, which rebuilds one row per device. A row's "解绑" comes back as
 * unbindPressed with that row's id. The state then unbinds, shows a toast on success and reads the
 * list again. The first load, and each unbind that gets as far as its reload, ends in loaded().
 */
#include "my_device_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/api/plan_service.h"
#include "core/base/detach.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"

namespace {

// Fully opaque; the "解绑" colour on the rows of other devices.
const QColor amber = QColor::fromRgba(0xFFFFA000);

ElidedLabel* rowLine(const QString& text, double size, const QColor& colour) {
    auto* label = new ElidedLabel(text);
    label->setFont(Look::font(size));
    Look::setTextColour(label, colour);
    return label;
}

} // namespace

MyDevicePage::MyDevicePage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("登录设备"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("MyDevicePage"));
    QLabel* limit = Look::centredLabel(QStringLiteral("可同时在4个设备上登录"), Look::font(48), Look::textMuted);
    limit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* list = new QWidget;
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(10);
    // The stretch stays the last item. Rows are inserted ahead of it, so they pack at the top and
    // showDevices can clear everything before it.
    _rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and its viewport are made transparent, so the page background shows between
    // the white rows.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addWidget(limit);
    column->addWidget(scroll, 1);
    _state = new MyDevicePageState(*this, screens);
}

QWidget* MyDevicePage::_buildListView(const MyDeviceEntity& device, bool isLocal) {
    // Example: a local device named "Desk" gives the first line "设备名称：Desk  (本机)".
    const QString name = QString::fromStdString(device.deviceName) + (isLocal ? QStringLiteral("  (本机)") : QString());
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    ElidedLabel* nameLine = rowLine(u"设备名称：" + name, 50, Look::text);
    nameLine->setObjectName(QStringLiteral("deviceName"));
    lines->addWidget(nameLine);
    lines->addWidget(rowLine(u"首次登录时间：" + QString::fromStdString(device.createTime), 44, Look::textMuted));
    lines->addWidget(rowLine(u"最后登录时间：" + QString::fromStdString(device.updateTime), 44, Look::textMuted));
    QPushButton* unbind =
        Look::textButton(QStringLiteral("解绑"), isLocal ? Look::textMuted : amber, QStringLiteral("unbindButton"));
    // Only the look marks the local row. Its press still emits unbindPressed, and onUnbind drops
    // it.
    unbind->setProperty("local", isLocal);
    const QString deviceId = QString::fromStdString(device.deviceId);
    // The id is captured by value, so the button reports its own row even after the list is
    // replaced.
    connect(unbind, &QPushButton::clicked, this, [this, deviceId] { emit unbindPressed(deviceId); });
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("deviceRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#deviceRow { background: white; border-radius: 10px; }"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 8, 10);
    layout->addLayout(lines, 1);
    layout->addWidget(unbind);
    return row;
}

void MyDevicePage::showDevices(const std::vector<MyDeviceEntity>& devices, const QString& localDeviceId) {
    // Takes out every item but the trailing stretch. With 3 rows the count is 4 and the loop runs
    // 3 times. Deleting the row widget also deletes its labels and button.
    while (_rows->count() > 1) {
        QLayoutItem* item = _rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const MyDeviceEntity& device : devices) {
        // `at` counts up from 0, so the rows keep the order of `devices`, all ahead of the
        // stretch.
        _rows->insertWidget(at++, _buildListView(device, QString::fromStdString(device.deviceId) == localDeviceId));
    }
}

QList<QPushButton*> MyDevicePage::unbindButtons() const {
    return findChildren<QPushButton*>(QStringLiteral("unbindButton"));
}

QStringList MyDevicePage::deviceNames() const {
    QStringList names;
    for (const ElidedLabel* label : findChildren<ElidedLabel*>(QStringLiteral("deviceName"))) {
        names << label->fullText();
    }
    return names;
}

MyDevicePageState::MyDevicePageState(MyDevicePage& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page) {
    connect(&page, &MyDevicePage::unbindPressed, this,
            [this](const QString& deviceId) { detach(onUnbind(deviceId), "unbind"); });
}

// This hook can run more than once; the flag limits the load to the first time.
void MyDevicePageState::didChangeDependencies() {
    if (_isFirstLoad) {
        _isFirstLoad = false;
        detach(_firstLoad(), "device list");
    }
}

void MyDevicePageState::getDeviceId() {
    _localDeviceId = app().planService().localDeviceId();
}

QCoro::Task<> MyDevicePageState::_firstLoad() {
    QPointer<MyDevicePageState> self(this);
    // One overlay covers both steps; the run calls pass Loading::none so they add none of their
    // own.
    LoadingView::Guard loading(context());
    auto readDeviceId = [](MyDevicePageState* state) -> QCoro::Task<> {
        state->getDeviceId();
        co_return;
    };
    // Reading the id is wrapped in a task so that it goes through run with the same failure
    // message as the list request. If it fails, no list is requested.
    if (!co_await run(readDeviceId(this), QStringLiteral("设备信息获取失败"), Loading::none)) {
        if (self) {
            emit loaded();
        }
        co_return;
    }
    std::optional<std::vector<MyDeviceEntity>> devices =
        co_await run(app().planService().deviceList(), QStringLiteral("设备信息获取失败"), Loading::none);
    // The state may be deleted while the list request is awaited; if so, no member is touched.
    if (!self) {
        co_return;
    }
    // If the request fails, the earlier rows stay and loaded still fires.
    if (devices) {
        _show(std::move(*devices));
    }
    emit loaded();
}

void MyDevicePageState::_show(std::vector<MyDeviceEntity> devices) {
    // Kept so that devices() matches what is shown.
    _devices = std::move(devices);
    _view.showDevices(_devices, _localDeviceId);
}

QCoro::Task<> MyDevicePageState::onUnbind(QString deviceId) {
    QPointer<MyDevicePageState> self(this);
    // For the local row no request is sent and loaded is not emitted.
    if (deviceId == _localDeviceId) {
        co_return; // this machine is not unbound here
    }
    // A refusal shows the service's own words (run() does), and the list is read again either way.
    const bool unbound = co_await run(app().planService().unBound(deviceId), QStringLiteral("解绑失败"));
    if (!self) {
        co_return;
    }
    if (unbound) {
        toast(QStringLiteral("解绑成功"), false);
    }
    co_await _reload();
}

QCoro::Task<> MyDevicePageState::_reload() {
    QPointer<MyDevicePageState> self(this);
    std::optional<std::vector<MyDeviceEntity>> devices =
        co_await run(app().planService().deviceList(), logOnly(QStringLiteral("device list reload")), Loading::none);
    if (devices) {
        _show(std::move(*devices));
    }
    if (self) {
        emit loaded();
    }
}
