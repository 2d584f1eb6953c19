// The devices screen (route "/myDevice"): the devices the account is logged in on, this machine marked, and
// "解绑" for every other one. UI thread only.
#pragma once

#include <vector>

#include "core/api/my_device_entity.h"
#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class MyDevicePageState;
class QPushButton;
class QVBoxLayout;

class MyDevicePage : public PlainPage {
    Q_OBJECT
public:
    explicit MyDevicePage(ScreenContext& screens, QWidget* parent = nullptr);

    MyDevicePageState* state() const { return _state; }

    // Replaces the rows; `localDeviceId` marks this machine's row ("  (本机)", grey "解绑").
    void showDevices(const std::vector<MyDeviceEntity>& devices, const QString& localDeviceId);
    // The rows' "解绑" buttons, top to bottom.
    QList<QPushButton*> unbindButtons() const;
    // The first line of each row, top to bottom.
    QStringList deviceNames() const;

signals:
    void unbindPressed(const QString& deviceId);

private:
    QWidget* _buildListView(const MyDeviceEntity& device, bool isLocal);

    MyDevicePageState* _state = nullptr;
    QVBoxLayout* _rows = nullptr;
};

class MyDevicePageState : public ScreenState {
    Q_OBJECT
public:
    explicit MyDevicePageState(MyDevicePage& page, ScreenContext& screens);

    bool isFirstLoad() const { return _isFirstLoad; }
    QString localDeviceId() const { return _localDeviceId; }
    const std::vector<MyDeviceEntity>& devices() const { return _devices; }

    void getDeviceId();
    QCoro::Task<> onUnbind(QString deviceId);

signals:
    // The first load, or an unbind with its reload, has run its course.
    void loaded();

protected:
    void didChangeDependencies() override;

private:
    QCoro::Task<> _firstLoad();
    QCoro::Task<> _reload();
    void _show(std::vector<MyDeviceEntity> devices);

    MyDevicePage& _view;
    bool _isFirstLoad = true;
    QString _localDeviceId;
    std::vector<MyDeviceEntity> _devices;
};
