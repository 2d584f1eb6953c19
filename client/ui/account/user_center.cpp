/*
 * Builds the personal centre. A card switches between a logged-in view (e-mail, membership line,
 * plan button, logout) and a logged-out one. Below it sits a four-column grid of menu entries. The
 * state fills the grid from its fixed list and redraws the card from the user model on every
 * dependency change. It turns the page's signals into navigation: entries go by their URL, some
 * only after login. Logout first asks in a confirm dialog, and the plan button goes through the
 * user model.
 */
#include "user_center.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/api/user_entity.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "core/base/errors.h"
#include "core/prefs/preferences.h"
#include "core/prefs/shared_preferences_util.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"

namespace {

// The 15 px radius is half the 30 px height, which rounds the ends. It is appended to the accent
// style rather than replacing it.
QPushButton* smallButton(const QString& text, const QString& objectName) {
    QPushButton* button = Look::accentButton(text, objectName);
    button->setFixedSize(72, 30);
    button->setFont(Look::font(46, true));
    button->setStyleSheet(button->styleSheet() + QStringLiteral(" QPushButton { border-radius: 15px; }"));
    return button;
}

} // namespace

UserCenter::UserCenter(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("个人中心"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("UserCenter"));
    _card = new QStackedWidget;
    _card->setObjectName(QStringLiteral("userCard"));
    _card->setStyleSheet(QStringLiteral("#userCard { background: white; border-radius: 12px; }"));
    // Page order matters: index 0 is the logged-in card and index 1 the logged-out one.
    // showLoggedIn, showLoggedOut and showsLoggedIn all rely on it.
    _card->addWidget(_loggedInCard());
    _card->addWidget(_loggedOutCard());
    // The fixed height keeps the layout still when the card switches.
    _card->setFixedHeight(124);

    _grid = new QWidget;
    _grid->setObjectName(QStringLiteral("menuGrid"));
    _grid->setAttribute(Qt::WA_StyledBackground);
    _grid->setStyleSheet(QStringLiteral("#menuGrid { background: white; border-radius: 12px; }"));
    auto* gridLayout = new QGridLayout(_grid);
    gridLayout->setContentsMargins(8, 14, 8, 14);
    gridLayout->setVerticalSpacing(14);

    auto* column = new QVBoxLayout(body());
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    column->addWidget(_card);
    column->addWidget(_grid);
    column->addStretch(1);
    _state = new UserCenterState(*this, screens);
}

QWidget* UserCenter::_loggedInCard() {
    auto* avatar = new QLabel;
    QPixmap picture = Look::picture(QStringLiteral("assets/avatar.png"));
    // The ratio makes the picture draw 44 px wide whatever its size; a 132 px wide image gets
    // ratio 3.
    picture.setDevicePixelRatio(picture.width() / 44.0);
    avatar->setPixmap(picture);
    _email = new ElidedLabel;
    _email->setObjectName(QStringLiteral("userEmail"));
    _email->setFont(Look::font(56, true));
    _logout = smallButton(QStringLiteral("退出"), QStringLiteral("logoutButton"));
    connect(_logout, &QPushButton::clicked, this, &UserCenter::logoutPressed);
    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    first->addWidget(avatar);
    first->addWidget(_email, 1);
    first->addWidget(_logout);

    _membership = new QLabel;
    _membership->setObjectName(QStringLiteral("membership"));
    // Plain text, so membership strings built from the user record are never read as markup.
    _membership->setTextFormat(Qt::PlainText);
    _membership->setFont(Look::font(48));
    Look::setTextColour(_membership, Look::textMuted);
    // Starts empty; showLoggedIn sets it to "购买" or "续期".
    _plan = smallButton(QString(), QStringLiteral("planButton"));
    connect(_plan, &QPushButton::clicked, this, &UserCenter::planPressed);
    auto* second = new QHBoxLayout;
    second->addWidget(_membership, 1);
    second->addWidget(_plan);

    auto* card = new QWidget;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addLayout(first);
    layout->addLayout(second);
    return card;
}

QWidget* UserCenter::_loggedOutCard() {
    QLabel* text = Look::centredLabel(QStringLiteral("暂未登录"), Look::font(60, true), Look::text);
    text->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    _login = smallButton(QStringLiteral("登录"), QStringLiteral("loginButton"));
    connect(_login, &QPushButton::clicked, this, &UserCenter::loginPressed);
    auto* card = new QWidget;
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(text, 1);
    layout->addWidget(_login);
    return card;
}

void UserCenter::showLoggedIn(const QString& email, const QString& membership, const QString& planButton) {
    _email->setFullText(email);
    _membership->setText(membership);
    _plan->setText(planButton);
    _card->setCurrentIndex(0);
}

void UserCenter::showLoggedOut() {
    _card->setCurrentIndex(1);
}

bool UserCenter::showsLoggedIn() const {
    return _card->currentIndex() == 0;
}

void UserCenter::addEntry(const QString& title, const QString& url, const QString& icon) {
    auto* cell = new QToolButton;
    cell->setObjectName(QStringLiteral("menuEntry"));
    cell->setText(title);
    cell->setIcon(QIcon(Look::picture(icon)));
    cell->setIconSize(QSize(34, 34));
    cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    cell->setAutoRaise(true);
    cell->setCursor(Qt::PointingHandCursor);
    cell->setFont(Look::font(44));
    connect(cell, &QToolButton::clicked, this, [this, url] { emit entryPressed(url); });
    auto* layout = static_cast<QGridLayout*>(_grid->layout());
    // The cell goes at the position given by the number of entries so far. The fifth entry (index
    // 4) lands in row 1, column 0, so eight entries fill two rows of four.
    const int index = int(_entries.size());
    layout->addWidget(cell, index / 4, index % 4, Qt::AlignHCenter);
    _entries.insert(url, cell);
}

// The release point is mapped into the card's parent, whose coordinates _card->geometry() uses.
void UserCenter::mouseReleaseEvent(QMouseEvent* event) {
    // A tap anywhere on the logged-out card logs in.
    if (!showsLoggedIn() &&
        _card->geometry().contains(_card->parentWidget()->mapFrom(this, event->position().toPoint()))) {
        emit loginPressed();
    }
    // The base handler still runs on every release.
    PlainPage::mouseReleaseEvent(event);
}

UserCenterState::UserCenterState(UserCenter& page, ScreenContext& screens)
    : ScreenState(page, screens), _view(page),
      _list{{QStringLiteral("我的订单"), QStringLiteral("Quorine://myOrder"), QStringLiteral("assets/order.png")},
            {QStringLiteral("优惠券"), QStringLiteral("Quorine://myCoupon"), QStringLiteral("assets/coupon.png")},
            {QStringLiteral("防丢失二维码"), QStringLiteral("Quorine://antiLost"), QStringLiteral("assets/avoid.png")},
            {QStringLiteral("免费使用"), QStringLiteral("Quorine://freeuse"), QStringLiteral("assets/free.png")},
            {QStringLiteral("帮助中心"), QStringLiteral("Quorine://help"), QStringLiteral("assets/help_center.png")},
            {QStringLiteral("官网下载"), QStringLiteral("Quorine://download"), QStringLiteral("assets/download.png")},
            {QStringLiteral("关于我们"), QStringLiteral("Quorine://about"), QStringLiteral("assets/about.png")},
            {QStringLiteral("设置"), QStringLiteral("Quorine://setting"), QStringLiteral("assets/setting.png")}} {
    // Entries are added in list order, which becomes grid order.
    for (const MenuEntry& entry : _list) {
        page.addEntry(entry.title, entry.url, entry.icon);
    }
    connect(&page, &UserCenter::entryPressed, this, [this](const QString& url) { onJumpUrl(url); });
    connect(&page, &UserCenter::loginPressed, this,
            [this] { detach(navigation().goLogin(context()), "login screen"); });
    connect(&page, &UserCenter::logoutPressed, this, &UserCenterState::_dialogBuilderLogout);
    connect(&page, &UserCenter::planPressed, this, [this] {
        if (_userModel) {
            detach(_userModel->forPlan(context()), "plan page");
        }
    });
}

// Models are re-read and the card redrawn on every dependency change. _isVpnOn is taken here and
// used only at logout.
void UserCenterState::didChangeDependencies() {
    _userModel = model<UserModel>();
    _serverModel = model<ServerModel>();
    _appModel = model<AppModel>();
    _isVpnOn = _appModel && _appModel->connected();
    _render();
}

void UserCenterState::_render() {
    if (!_userModel || !_userModel->hasLogin()) {
        _view.showLoggedOut();
        return;
    }
    const std::optional<UserEntity>& user = _userModel->userEntity();
    const QString email = user ? QString::fromStdString(user->email) : QString();
    // Level 0 means no membership. Any other level, or a missing user record, shows the expiry
    // line and "续期". A missing record leaves both the e-mail and the date empty.
    if (user && user->level == 0) {
        _view.showLoggedIn(email, QStringLiteral("还未加入会员"), QStringLiteral("购买"));
    } else {
        const QString expiry = user ? QString::fromStdString(user->setMealExpiredTime) : QString();
        _view.showLoggedIn(email, u"会员到期：" + expiry, QStringLiteral("续期"));
    }
}

void UserCenterState::onJumpUrl(const QString& url) {
    const bool loggedIn = _userModel && _userModel->hasLogin();
    // These three need a login. The check comes before routing, so a logged-out tap on them opens
    // the login dialog instead.
    const bool needsLogin = url == u"Quorine://myOrder" || url == u"Quorine://myCoupon" || url == u"Quorine://freeuse";
    const std::optional<ConfigEntity> config =
        _serverModel ? _serverModel->configEntity() : std::optional<ConfigEntity>();
    if (needsLogin && !loggedIn) {
        _dialogBuilderLogin();
    } else if (url == u"Quorine://myOrder") {
        detach(navigation().goMyOrder(context()), "orders");
    } else if (url == u"Quorine://myCoupon") {
        detach(navigation().goMyCoupon(context()), "coupons");
    } else if (url == u"Quorine://antiLost") {
        detach(navigation().goAntiLost(context()), "anti-loss page");
    } else if (url == u"Quorine://freeuse") {
        _openFreeUse();
    } else if (url == u"Quorine://help") {
        // Without commonProblem in the configuration nothing opens and nothing is shown, unlike
        // the download entry.
        if (config && config->commonProblem) {
            detach(navigation().goHelp(context(), QString::fromStdString(*config->commonProblem)), "help page");
        }
    } else if (url == u"Quorine://download") {
        if (!config || !config->websiteUrl) {
            toast(QStringLiteral("官网地址获取失败"));
        } else {
            AppTool::openInBrowser(context(), QString::fromStdString(*config->websiteUrl));
        }
    } else if (url == u"Quorine://about") {
        detach(navigation().goAbout(context()), "about page");
    } else if (url == u"Quorine://setting") {
        detach(navigation().goSetting(context()), "settings");
    }
    // Emitted for every URL, including those that only opened a dialog or did nothing.
    emit jumped(url);
}

void UserCenterState::_openFreeUse() {
    // The link comes from the stored record, not from the model's.
    UserEntity stored;
    try {
        // With no stored record, value_or gives an empty one and the page opens with an empty
        // link. A record that fails to decode is logged and nothing opens.
        stored = Prefs::userInfo.get(app().preferences()).value_or(UserEntity{});
    } catch (const DecodeError& error) {
        qWarning("free use: the stored user record does not decode: %s", error.what());
        return;
    }
    detach(navigation().goFreeUse(context(), QString::fromStdString(stored.invitationPageLink)), "free use");
}

void UserCenterState::_dialogBuilderLogin() {
    ConfirmDialog::open(context(), QStringLiteral("提示"), QStringLiteral("请登录后使用!"),
                        [this] { detach(navigation().goLogin(context()), "login screen"); });
}

void UserCenterState::_dialogBuilderLogout() {
    ConfirmDialog::open(context(), QStringLiteral("提示"), QStringLiteral("确认要退出登录吗？"),
                        [this] { onLogoutTapWithContext(); });
}

void UserCenterState::onLogoutTapWithContext() {
    // Uses the connection state from the last dependency change. The toggle is started and not
    // awaited before logout runs.
    if (_isVpnOn && _appModel) {
        detach(_appModel->togglePowerButton(), "disconnect before logout");
    }
    if (_userModel) {
        _userModel->logout();
    }
}
