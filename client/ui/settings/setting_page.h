// The settings screen (route "/settingPage"): account link, devices, the per-app entry and three switches that
// the connection side reads from the preference store. SettingPage draws; SettingPageState reads and stores the
// switches and runs the account link. UI thread only.
#pragma once

#include <array>
#include <optional>

#include <QAbstractButton>

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class AppContext;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SettingPageState;
class ToggleSwitch;
class UserModel;

// The switches, in the order of their rows: three preferences, then the registration to start at logon.
enum class SettingSwitch { netTest, toBackGround, autoConnect, startAtLogon };
inline constexpr std::size_t settingSwitchCount = 4;

// A white row: a text on the left, a forward arrow or a switch on the right. A press on the row (beside the
// switch) emits clicked.
class SettingRow : public QAbstractButton {
    Q_OBJECT
public:
    SettingRow(const QString& text, ToggleSwitch* toggle, QWidget* parent = nullptr);

    ToggleSwitch* toggle() const { return _toggle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ToggleSwitch* _toggle;
};

// The account-link dialog: a title with a close icon, one field for the old account's digits, "确认同步".
class AccountLinkDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 320;

    explicit AccountLinkDialog(const QString& oldAccount);

    QLineEdit* accountInput() const { return _account; }
    QPushButton* syncButton() const { return _sync; }
    QToolButton* closeButton() const { return _close; }

signals:
    void accountEdited(const QString& text);
    void syncPressed();

private:
    QLineEdit* _account = nullptr;
    QPushButton* _sync = nullptr;
    QToolButton* _close = nullptr;
};

class SettingPage : public PlainPage {
    Q_OBJECT
public:
    explicit SettingPage(ScreenContext& screens, QWidget* parent = nullptr);

    SettingPageState* state() const { return _state; }
    SettingRow* syncRow() const { return _syncRow; }
    SettingRow* devicesRow() const { return _devicesRow; }
    SettingRow* perAppRow() const { return _perAppRow; }
    SettingRow* switchRow(SettingSwitch which) const { return _switchRows[std::size_t(which)]; }
    ToggleSwitch* toggle(SettingSwitch which) const;

    // Sets a switch without emitting switchChanged.
    void showSwitch(SettingSwitch which, bool on);

signals:
    void syncRowPressed();
    void devicesRowPressed();
    // The user flipped a switch; it already shows the new position.
    void switchChanged(SettingSwitch which, bool on);
    // The user pressed a switch's row beside the switch.
    void switchRowPressed(SettingSwitch which);

private:
    SettingPageState* _state = nullptr;
    SettingRow* _syncRow = nullptr;
    SettingRow* _devicesRow = nullptr;
    SettingRow* _perAppRow = nullptr;
    std::array<SettingRow*, settingSwitchCount> _switchRows{};
};

class SettingPageState : public ScreenState {
    Q_OBJECT
public:
    explicit SettingPageState(SettingPage& page, ScreenContext& screens);

    // How a stored switch shows: the connection test only at exactly 1, the other two at anything but 0; an absent
    // key is off. (The logon switch shows the registration itself.)
    static bool shownOn(SettingSwitch which, const SharedPreferencesUtil& preferences);

    bool isOn(SettingSwitch which) const { return _switches[std::size_t(which)]; }
    bool switchesRead() const { return _switchesRead; }
    QString oldAccount() const { return _oldAccount; }

    // Shows the new position at once, then stores 1 or 0 (the logon switch: registers or unregisters the program,
    // and shows the old position again with a toast when that fails).
    void onSwitchChanged(SettingSwitch which, bool on);
    // Stores the switch's current position again.
    void onSwitchRowPressed(SettingSwitch which);
    // Opens the account-link dialog with the text typed before on this screen.
    void showInputDialog();
    // "确认同步": links the old account to the logged-in one. The dialog stays open.
    QCoro::Task<> onSync();

signals:
    // The switches show what the store and the logon registration hold.
    void switchesLoaded();
    // A press of "确认同步" has run its course.
    void syncSettled();
    // A switch's value has been written (or the write failed, which is not reported).
    void switchStored(SettingSwitch which);

protected:
    void didChangeDependencies() override;

private:
    void _readSwitches();
    void _store(SettingSwitch which, bool on);
    // Registers or unregisters the program to start at logon; on failure shows what holds and says so.
    void _register(bool on);

    SettingPage& _view;
    QPointer<UserModel> _userModel;
    std::array<bool, settingSwitchCount> _switches{};
    bool _switchesRead = false;
    QString _oldAccount;
};
