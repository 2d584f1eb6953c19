/*
 * Builds the home frame: a white background holding the HomeWidget, with HomePageState running
 * start-up once. didChangeDependencies starts _startUp the first time MyIpModel is available.
 * Because _startUp sets _started before its first suspension, later calls never start it again.
 * The sequence shows the stored list, looks up the IP and picks the overseas API base when outside
 * China, then loads the configuration and the node list. It then detaches three side requests,
 * each ending in _sideRequestDone. After each await, the sequence stops if the state has been
 * destroyed.
 */
#include "home_page.h"

#include <QVBoxLayout>

#include "core/api/server_service.h"
#include "core/account/user_model.h"
#include "core/api/app_urls.h"
#include "core/api/notice_entity.h"
#include "core/api/plan_service.h"
#include "core/api/user_service.h"
#include "core/connection/app_model.h"
#include "core/connection/my_ip_model.h"
#include "core/connection/server_model.h"
#include "core/base/deployment_settings.h"
#include "core/base/detach.h"
#include "ui/home/coupon_dialog.h"
#include "ui/home/home_widget.h"
#include "ui/home/notice_dialog.h"

HomePage::HomePage(ScreenContext& screens, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomePage"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    _state = new HomePageState(*this, screens);
    _homeWidget = new HomeWidget(screens);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_homeWidget);
}

HomePageState::HomePageState(HomePage& page, ScreenContext& screens) : ScreenState(page, screens) {}

void HomePageState::didChangeDependencies() {
    _appModel = model<AppModel>();
    _serverModel = model<ServerModel>();
    _userModel = model<UserModel>();
    _myIpModel = model<MyIpModel>();
    if (_myIpModel && !_started) {
        detach(_startUp(), "start-up");
    }
}

QCoro::Task<> HomePageState::_startUp() {
    _started = true;
    QPointer<HomePageState> self(this);
    _showStored();
    const bool inChina = co_await _myIpModel->getIPInfo();
    if (!self) {
        co_return;
    }
    if (!inChina) {
        // Only an overseas result changes the API base; otherwise the current base is kept.
        app().serverService().setApiBase(app().settings().apiOverseasUrl);
    }
    // A failed configuration shows its toast, but the sequence goes on to the node list either
    // way.
    co_await run(_serverModel->getConfig(), QStringLiteral("配置获取失败"), Loading::none);
    if (!self) {
        co_return;
    }
    const std::optional<bool> listed =
        co_await run(_serverModel->getServerList(), QStringLiteral("节点信息获取失败"), Loading::none);
    if (!self) {
        co_return;
    }
    // Only an empty list (false) logs out. A failed fetch (no value) keeps the login.
    if (listed == false) {
        // An empty list means the login expired: log out silently.
        _userModel->logout();
    }
    // The counter is set before the requests are detached, so each completion counts down from 3.
    // _sideRequestsStarted keeps settled() false before this point, while the counter is still 0.
    _sideRequestsLeft = 3;
    _sideRequestsStarted = true;
    detach(_loadBanner(), "banner");
    detach(_loadNotice(), "notice");
    detach(_loadCoupons(), "home coupons");
}

// The nodes the last run fetched show at once; the fetch below replaces them. Logout empties the store, so a
// first start, or one after a logout, shows nothing until the service answers.
void HomePageState::_showStored() {
    // A stored list emits dataShown at once; _sideRequestDone then skips its own dataShown, so the
    // signal fires once.
    if (_serverModel->getStoredServerList()) {
        _showsStored = true;
        emit dataShown();
    }
}

void HomePageState::_sideRequestDone() {
    // The third completion emits startUpSettled. If the state is destroyed mid-request, the task
    // returns before counting down.
    if (--_sideRequestsLeft == 0) {
        emit startUpSettled();
        if (!_showsStored) {
            emit dataShown();
        }
    }
}

QCoro::Task<> HomePageState::_loadBanner() {
    QPointer<HomePageState> self(this);
    // Adverts the service refuses are none, silently.
    auto refused = [](const QString& refusal) {
        qInfo("adverts refused: %s", qUtf8Printable(refusal));
    };
    const std::optional<std::vector<BannerEntity>> adverts =
        co_await run(app().planService().banner(), reportOr(QStringLiteral("招牌获取失败"), refused), Loading::none);
    if (!self) {
        co_return;
    }
    // A failed request yields no adverts. The image and jump lists are filled together, so they
    // stay parallel by index.
    for (const BannerEntity& advert : adverts.value_or(std::vector<BannerEntity>{})) {
        _bannerImages << QString::fromStdString(advert.imgUrl);
        _bannerJumps << QString::fromStdString(advert.jumpUrl);
    }
    _sideRequestDone();
}

QCoro::Task<> HomePageState::_loadNotice() {
    QPointer<HomePageState> self(this);
    const std::optional<std::optional<NoticeEntity>> notice =
        co_await run(app().planService().notice(), QStringLiteral("提示信息获取失败"), Loading::none);
    if (!self) {
        co_return;
    }
    // The outer optional is whether the request succeeded; the inner one is whether there is a
    // notice to show.
    if (notice && *notice) {
        NoticeDialog::open(context(), QString::fromStdString((*notice)->title),
                           QString::fromStdString((*notice)->notice));
    }
    _sideRequestDone();
}

QCoro::Task<> HomePageState::_loadCoupons() {
    QPointer<HomePageState> self(this);
    std::optional<std::vector<CouponEntity>> coupons =
        co_await run(app().userService().couponHomeList(), QStringLiteral("优惠券获取失败"), Loading::none);
    if (!self) {
        co_return;
    }
    if (coupons && !coupons->empty()) {
        // The dialog opens only for a non-empty coupon list, which is moved into it.
        OrderFreightDialog::open(context(), std::move(*coupons));
    }
    _sideRequestDone();
}
