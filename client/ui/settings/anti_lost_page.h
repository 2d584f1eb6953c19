// The anti-loss page (route "/antiLost"): the QR code picture the service's configuration names, and a button
// that saves it to the user's pictures. Empty while no configuration is loaded. UI thread only.
#pragma once

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class PictureLoader;
class AntiLostPageState;
class NetPicture;
class QPushButton;
class ServerModel;

class AntiLostPage : public PlainPage {
    Q_OBJECT
public:
    explicit AntiLostPage(ScreenContext& screens, QWidget* parent = nullptr);

    AntiLostPageState* state() const { return _state; }
    // Null until a code is shown.
    NetPicture* codePicture() const { return _picture; }
    QPushButton* saveButton() const { return _save; }

    // The picture at `url` in its rounded box and the save button below it.
    void showCode(const QString& url);
    void setSaving(bool saving);

signals:
    void savePressed();

private:
    PictureLoader& _pictures;
    AntiLostPageState* _state = nullptr;
    NetPicture* _picture = nullptr;
    QPushButton* _save = nullptr;
};

class AntiLostPageState : public ScreenState {
    Q_OBJECT
public:
    explicit AntiLostPageState(AntiLostPage& page, ScreenContext& screens);

    QString link() const { return _link; }

    // "保存二维码到相册": the success toast once saved; a failure is only logged.
    QCoro::Task<> onSave();

signals:
    void saveSettled();

protected:
    void didChangeDependencies() override;

private:
    AntiLostPage& _view;
    QPointer<ServerModel> _serverModel;
    QString _link;
    bool _saving = false;
};
