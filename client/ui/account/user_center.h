// The user centre (route "/userCenter"): who is logged in and until when, renewal, logout, and a grid of eight
// entries (orders, coupons, anti-loss page, invitations, help, download website, about, settings). It has a
// logged-out face too, shown after a logout on it. UI thread only.
#pragma once

#include <vector>

#include <QMap>

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class AppModel;
class ElidedLabel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class ServerModel;
class UserCenterState;
class UserModel;

class UserCenter : public PlainPage {
    Q_OBJECT
public:
    explicit UserCenter(ScreenContext& screens, QWidget* parent = nullptr);

    UserCenterState* state() const { return _state; }

    // The logged-in face: e-mail, the membership line and its button ("续期" or "购买").
    void showLoggedIn(const QString& email, const QString& membership, const QString& planButton);
    void showLoggedOut();
    // One cell of the grid: the icon above the title; pressing it emits entryPressed(url).
    void addEntry(const QString& title, const QString& url, const QString& icon);

    bool showsLoggedIn() const;
    ElidedLabel* emailLabel() const { return _email; }
    QLabel* membershipLabel() const { return _membership; }
    QPushButton* planButton() const { return _plan; }
    QPushButton* logoutButton() const { return _logout; }
    QPushButton* loginButton() const { return _login; }
    QToolButton* entry(const QString& url) const { return _entries.value(url); }

signals:
    void entryPressed(const QString& url);
    void loginPressed();
    void logoutPressed();
    void planPressed();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* _loggedInCard();
    QWidget* _loggedOutCard();

    UserCenterState* _state = nullptr;
    QStackedWidget* _card = nullptr;
    QWidget* _grid = nullptr;
    ElidedLabel* _email = nullptr;
    QLabel* _membership = nullptr;
    QPushButton* _plan = nullptr;
    QPushButton* _logout = nullptr;
    QPushButton* _login = nullptr;
    QMap<QString, QToolButton*> _entries;
};

class UserCenterState : public ScreenState {
    Q_OBJECT
public:
    struct MenuEntry {
        QString title;
        QString url;
        QString icon;
    };

    explicit UserCenterState(UserCenter& page, ScreenContext& screens);

    const std::vector<MenuEntry>& list() const { return _list; }
    bool isVpnOn() const { return _isVpnOn; }

    // Carries out a menu entry's "Quorine://" address.
    void onJumpUrl(const QString& url);
    // Disconnects when connected (not awaited), then logs out; failures are only logged.
    void onLogoutTapWithContext();

signals:
    // A menu entry's address has been carried out.
    void jumped(const QString& url);

protected:
    void didChangeDependencies() override;

private:
    void _dialogBuilderLogin();
    void _dialogBuilderLogout();
    void _render();
    void _openFreeUse();

    UserCenter& _view;
    std::vector<MenuEntry> _list;
    QPointer<UserModel> _userModel;
    QPointer<ServerModel> _serverModel;
    QPointer<AppModel> _appModel;
    bool _isVpnOn = false;
};
