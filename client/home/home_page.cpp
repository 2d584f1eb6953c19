/*
 * Builds the home frame around HomeWidget and runs the app's start-up sequence once the page can
 * reach the model registry. HomePageState re-resolves four models on each show or model change,
 * and starts _startUp the first time. _startUp locates the user, may switch the API base, then
 * fetches the configuration and the node list in turn. After that it fires three side requests
 * (banner, notice, coupons) and emits startUpSettled when the last one ends. Failures are logged
 * and toasted; none stops the sequence.
 */
#include "home_page.h"

#include <QVBoxLayout>

#include "account/user_model.h"
#include "api/app_urls.h"
#include "api/plan_service.h"
#include "api/user_service.h"
#include "app/app_tool.h"
#include "app/deployment_settings.h"
#include "app/model_registry.h"
#include "app/start_page.h"
#include "engine/app_model.h"
#include "engine/my_ip_model.h"
#include "engine/server_model.h"
#include "home/coupon_dialog.h"
#include "home/home_widget.h"
#include "home/notice_dialog.h"

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomePage"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The state is a child of the page and is deleted with it, which is why its coroutines check a
    // QPointer after every await.
    _state = new HomePageState(*this);
    _homeWidget = new HomeWidget;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_homeWidget);
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _state->didChangeDependencies();
}

HomePageState::HomePageState(HomePage& page) : QObject(&page), _page(&page) {}

void HomePageState::didChangeDependencies() {
    ModelRegistry* registry = StartPage::registryOf(_page);
    if (registry == nullptr) {
        return;
    }
    // Connections are made only on the first lookup, so repeated shows or changes don't stack
    // duplicates; the pointers themselves are refreshed every time.
    const bool firstLookup = _appModel.isNull();
    _appModel = &registry->get<AppModel>();
    _serverModel = &registry->get<ServerModel>();
    _userModel = &registry->get<UserModel>();
    _myIpModel = &registry->get<MyIpModel>();
    if (firstLookup) {
        for (BaseModel* model : std::initializer_list<BaseModel*>{_appModel, _serverModel, _userModel, _myIpModel}) {
            connect(model, &BaseModel::changed, this, &HomePageState::didChangeDependencies);
        }
    }
    // _startUp sets _started as its first step, so later calls from shows or model changes do not
    // start it again.
    if (!_started) {
        _startUp();
    }
}

void HomePageState::_toast(const QString& message) {
    AppTool::showTopToast(_page, message, true);
}

QCoro::Task<> HomePageState::_startUp() {
    _started = true;
    QPointer<HomePageState> self(this);
    const bool inChina = co_await _myIpModel->getIPInfo();
    if (!self) {
        co_return;
    }
    // Outside China the API base URL is switched to the overseas one before the configuration and
    // node list are fetched.
    if (!inChina) {
        AppUrls::setBaseUrl(DeploymentSettings::current().apiOverseasUrl);
    }
    // A configuration failure only toasts; the node list is still fetched.
    try {
        co_await _serverModel->getConfig();
    } catch (const std::exception& error) {
        qWarning("start-up: configuration: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]配置获取失败"));
        }
    }
    if (!self) {
        co_return;
    }
    try {
        const bool listed = co_await _serverModel->getServerList();
        if (self && !listed) {
            // An empty list means the login expired: log out silently.
            _userModel->logout();
        }
    } catch (const std::exception& error) {
        qWarning("start-up: node list: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]节点信息获取失败"));
        }
    }
    if (!self) {
        co_return;
    }
    // The counter is set before the three loads start. Each loader decrements it once when it
    // ends, whether it succeeded or failed, unless the state is gone. Example: after the banner
    // and the notice it is 1, and the coupons bring it to 0 and emit.
    _sideRequestsLeft = 3;
    _loadBanner();
    _loadNotice();
    _loadCoupons();
}

void HomePageState::_sideRequestDone() {
    // The signal fires only on the step that brings the count to 0.
    if (--_sideRequestsLeft == 0) {
        emit startUpSettled();
    }
}

QCoro::Task<> HomePageState::_loadBanner() {
    QPointer<HomePageState> self(this);
    try {
        const PlanService::Json answer = co_await PlanService().banner();
        // Only an object with code 200 is used; missing or non-array data gives no entries.
        // Missing imgUrl or jumpUrl become empty strings, so the two lists stay index-aligned.
        if (self && answer.is_object() && answer.value("code", PlanService::Json()) == 200) {
            const auto data = answer.value("data", PlanService::Json::array());
            for (const auto& item : data.is_array() ? data : PlanService::Json::array()) {
                _bannerImages << QString::fromStdString(item.value("imgUrl", std::string()));
                _bannerJumps << QString::fromStdString(item.value("jumpUrl", std::string()));
            }
        }
    } catch (const std::exception& error) {
        qWarning("start-up: banner: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]招牌获取失败"));
        }
    }
    if (self) {
        _sideRequestDone();
    }
}

QCoro::Task<> HomePageState::_loadNotice() {
    QPointer<HomePageState> self(this);
    try {
        const PlanService::Json answer = co_await PlanService().notice();
        // Only the first entry of a non-empty data array is shown, as an overlay dialog over the
        // page.
        if (self && answer.is_object() && answer.contains("data") && answer["data"].is_array() &&
            !answer["data"].empty()) {
            const auto& first = answer["data"][0];
            NoticeDialog::open(_page, QString::fromStdString(first.value("title", std::string())),
                               QString::fromStdString(first.value("notice", std::string())));
        }
    } catch (const std::exception& error) {
        qWarning("start-up: notice: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]提示信息获取失败"));
        }
    }
    if (self) {
        _sideRequestDone();
    }
}

QCoro::Task<> HomePageState::_loadCoupons() {
    QPointer<HomePageState> self(this);
    try {
        std::vector<CouponEntity> coupons = co_await UserService().couponHomeList();
        // An empty coupon list opens nothing.
        if (self && !coupons.empty()) {
            OrderFreightDialog::open(_page, std::move(coupons));
        }
    } catch (const std::exception& error) {
        qWarning("start-up: home coupons: %s", error.what());
        if (self) {
            _toast(QStringLiteral("[网络错误]优惠券获取失败"));
        }
    }
    if (self) {
        _sideRequestDone();
    }
}
