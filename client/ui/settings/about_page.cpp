/*
 * Builds the about screen as five tappable rows in two white groups on a grey body, and sends each
 * press to a state object. AboutPage creates one AboutRow per Row value, keeps it in _rows under
 * that key, and turns each row's clicked into rowPressed(which). AboutPageState, created last in
 * the page constructor, listens to rowPressed. For the link rows it reads the server model's
 * configuration at press time and opens a web view or the browser; for the version row it starts a
 * detached upgrade check. It emits rowHandled after every press, whether or not anything opened.
 */
#include "about_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "core/upgrade/upgrade_model.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"

namespace {

constexpr int rowHeight = 52;
// Extra right margin kept free so the side text never runs under the arrow that paintEvent draws
// near the right edge.
constexpr int arrowRoom = 22;

// Stacks rows with 1 px spacing, so a thin gap separates the white rows; the box is not parented
// here and is handed to the page layout by the caller.
QWidget* group(const QList<AboutRow*>& rows) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (AboutRow* row : rows) {
        layout->addWidget(row);
    }
    return box;
}

} // namespace

AboutRow::AboutRow(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setText(text);
    _text = new QLabel(text);
    _text->setFont(Look::font(50));
    Look::setTextColour(_text, Look::text);
    _side = new QLabel;
    _side->setObjectName(QStringLiteral("sideText"));
    _side->setFont(Look::font(46));
    Look::setTextColour(_side, Look::textMuted);
    auto* layout = new QHBoxLayout(this);
    // The right margin is 18 + 22 = 40 px, which keeps the side label clear of the arrow whose tip
    // sits 20 px from the edge.
    layout->setContentsMargins(18, 0, 18 + arrowRoom, 0);
    layout->addWidget(_text);
    layout->addStretch(1);
    layout->addWidget(_side);
}

void AboutRow::setSideText(const QString& text) {
    _side->setText(text);
}

QString AboutRow::sideText() const {
    return _side->text();
}

// Height is always rowHeight whatever the labels need; only the width comes from the base class.
QSize AboutRow::sizeHint() const {
    return {QAbstractButton::sizeHint().width(), rowHeight};
}

void AboutRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A row that is held down fills light grey; otherwise it fills white.
    painter.fillRect(rect(), isDown() ? QColor::fromRgba(0xFFF0F0F0) : QColor(Qt::white));
    // The arrow at the right end.
    const QPointF tip(width() - 20.0, height() / 2.0);
    // The chevron's arms go 5 px back and 6 px up and down from the tip; in a 52 px row of width w
    // the points are (w-25, 20), (w-20, 26) and (w-25, 32).
    QPainterPath arrow;
    arrow.moveTo(tip + QPointF(-5, -6));
    arrow.lineTo(tip);
    arrow.lineTo(tip + QPointF(-5, 6));
    painter.setPen(QPen(Look::textMuted, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrow);
}

AboutPage::AboutPage(ScreenContext& screens, QWidget* parent)
    : PlainPage(QStringLiteral("关于我们"), TitleBar::Back::arrow, parent) {
    setObjectName(QStringLiteral("AboutPage"));
    setBodyColour(Look::pageGrey);
    // Each row is inserted into _rows under its enum key; where a row appears on screen is decided
    // by the group() calls below, not by this array's order.
    const std::pair<Row, QString> rows[] = {{Row::customerService, QStringLiteral("联系客服")},
                                            {Row::group, QStringLiteral("加入群组")},
                                            {Row::privacy, QStringLiteral("隐私协议")},
                                            {Row::terms, QStringLiteral("服务条款")},
                                            {Row::version, QStringLiteral("版本号")}};
    for (const auto& [which, text] : rows) {
        auto* row = new AboutRow(text);
        row->setFixedHeight(rowHeight);
        _rows.insert(which, row);
        // `which` is captured by value, so each row emits its own key.
        connect(row, &AboutRow::clicked, this, [this, which] { emit rowPressed(which); });
    }
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    // These lookups rely on all five keys having been inserted by the loop above; operator[] on a
    // missing key would insert a null pointer.
    layout->addWidget(group({_rows[Row::customerService], _rows[Row::group]}));
    layout->addWidget(group({_rows[Row::privacy], _rows[Row::terms], _rows[Row::version]}));
    auto* hint = Look::centredLabel(QStringLiteral("点按版本号检查更新"), Look::font(40), Look::textMuted);
    hint->setObjectName(QStringLiteral("checkHint"));
    layout->addWidget(hint);
    layout->addStretch(1);
    // Until the version has been read.
    showVersion(QStringLiteral("1.0.0"));
    // The state is created after every row exists, because its constructor connects to rowPressed
    // and replaces the placeholder version text.
    _state = new AboutPageState(*this, screens);
}

void AboutPage::showVersion(const QString& version) {
    _rows[Row::version]->setSideText(version);
}

// Connects first, then overwrites the placeholder version that the page constructor showed.
AboutPageState::AboutPageState(AboutPage& page, ScreenContext& screens) : ScreenState(page, screens), _page(page) {
    connect(&page, &AboutPage::rowPressed, this, &AboutPageState::onRowPressed);
    // The version of this build, read once.
    page.showVersion(QStringLiteral(QUORINE_VERSION));
}

// The models are held as QPointer, so a model destroyed later reads as null in onRowPressed and
// _checkUpgrade.
void AboutPageState::didChangeDependencies() {
    _serverModel = model<ServerModel>();
    _upgradeModel = model<UpgradeModel>();
}

// The configuration is read at each press, so one loaded after the page opened is used; without it
// the link rows do nothing, but rowHandled is still emitted.
void AboutPageState::onRowPressed(AboutPage::Row which) {
    const std::optional<ConfigEntity> config =
        _serverModel ? _serverModel->configEntity() : std::optional<ConfigEntity>();
    switch (which) {
    case AboutPage::Row::customerService:
        if (config) {
            _openWebView(QStringLiteral("联系客服"), config->customerServiceUrl);
        }
        break;
    case AboutPage::Row::group:
        // The group link is optional inside the configuration, so both checks are needed; it opens
        // in the external browser rather than a web view.
        if (config && config->telegramUrl) {
            AppTool::openInBrowser(context(), QString::fromStdString(*config->telegramUrl));
        }
        break;
    case AboutPage::Row::privacy:
        if (config) {
            _openWebView(QStringLiteral("隐私协议"), config->privacyPolicy);
        }
        break;
    case AboutPage::Row::terms:
        if (config) {
            _openWebView(QStringLiteral("服务条款"), config->termsOfService);
        }
        break;
    case AboutPage::Row::version:
        // Detached, so rowHandled below is emitted before the check finishes.
        detach(_checkUpgrade(), "upgrade check");
        break;
    }
    emit rowHandled(which);
}

QCoro::Task<> AboutPageState::_checkUpgrade() {
    if (_upgradeModel.isNull()) {
        co_return;
    }
    // An offer's dialog is opened by the power panel, which follows the model.
    const std::optional<UpgradeModel::Check> found =
        co_await run(_upgradeModel->check(), QStringLiteral("版本信息获取失败"));
    // An empty result from run() falls through as busy, so no toast is added here.
    switch (found.value_or(UpgradeModel::Check::busy)) {
    case UpgradeModel::Check::upToDate:
        toast(QStringLiteral("当前已是最新版本"), false);
        break;
    case UpgradeModel::Check::downloading:
        toast(QStringLiteral("新版本正在下载，关注首页底部进度条..."), false);
        break;
    case UpgradeModel::Check::downloaded:
        toast(QStringLiteral("新版本已下载，请在首页底部点击安装"), false);
        break;
    case UpgradeModel::Check::unusable:
        toast(QStringLiteral("新版本暂时无法下载，请稍后再试"));
        break;
    case UpgradeModel::Check::offered:
    case UpgradeModel::Check::busy:
        break;
    }
}

// An absent url opens nothing; the navigation task is detached, so this returns at once.
void AboutPageState::_openWebView(const QString& title, const std::optional<std::string>& url) {
    if (url) {
        detach(navigation().goWebView(context(), title, QString::fromStdString(*url)), "web view");
    }
}
