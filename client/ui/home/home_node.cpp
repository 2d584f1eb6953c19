/*
 * Builds the node row of the power panel, the sheet that lists the nodes, and the state that
 * drives both. HomeNodeState copies ServerModel's list into _nodes on each dependency change, and
 * _followChoice finds the model's chosen node in that copy by id, updating the row and the sheet's
 * mark. A tap runs _openFlow: with no list yet it fetches one first; otherwise it opens the sheet
 * through the login check and refreshes the list behind it. A choice goes to AppModel::changeNode
 * under a loading overlay, and its result code becomes a toast. While the sheet is open,
 * NodeLatency measures the nodes and _showLatencies writes each result into the row at the same
 * position.
 */
#include "home_node.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/account/user_model.h"
#include "core/app_context.h"
#include "core/connection/app_model.h"
#include "core/connection/server_model.h"
#include "core/base/detach.h"
#include "ui/home/connection_result.h"
#include "ui/home/flag_view.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/spinner.h"
#include "ui/kit/title_bar.h"

namespace {

// An absent value becomes an empty string, so a node without an icon address or load label gets
// empty text.
QString plainText(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(std::string()));
}

// One node of the sheet: flag, name, load label and, on the right, the choice mark.
class NodeRow : public QAbstractButton {
public:
    // Lays the row out left to right: flag, name taking the spare width (stretch 1), load label,
    // latency label, spinner and mark. The latency label and spinner start hidden until
    // NodeSheet::showLatency sets them.
    NodeRow(PictureLoader& pictures, const ServerEntity& node) {
        setObjectName(QStringLiteral("nodeRow"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(54);
        flag = new FlagView(pictures, NodeSheet::flagSide);
        flag->setAddress(plainText(node.iconUrl));
        auto* name = new ElidedLabel;
        name->setFullText(QString::fromStdString(node.name));
        name->setFont(Look::font(54));
        // Mouse events on the name pass to the row, so pressing on the name still presses the row
        // button.
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QString labelText = plainText(node.congestionStateLabel);
        load = new QLabel(labelText);
        load->setObjectName(QStringLiteral("loadLabel"));
        load->setTextFormat(Qt::PlainText);
        load->setFont(Look::font(46));
        // The colour comes from the label text, so "繁忙" is yellow and any other text, including
        // empty, is the accent.
        load->setStyleSheet(QStringLiteral("color: %1;").arg(loadLabelColour(labelText).name()));
        latency = new QLabel;
        latency->setObjectName(QStringLiteral("latencyLabel"));
        latency->setTextFormat(Qt::PlainText);
        latency->setFont(Look::font(40));
        latency->setStyleSheet(QStringLiteral("color: %1;").arg(Look::textMuted.name()));
        latency->hide();
        measuring = new Spinner(14);
        measuring->setObjectName(QStringLiteral("latencySpinner"));
        measuring->hide();
        mark = new QLabel(QStringLiteral("✓"));
        mark->setObjectName(QStringLiteral("choiceMark"));
        mark->setFont(Look::font(64, true));
        mark->setStyleSheet(QStringLiteral("color: %1;").arg(Look::accent.name()));
        mark->setFixedWidth(22);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 0, 14, 0);
        layout->setSpacing(10);
        layout->addWidget(flag);
        layout->addWidget(name, 1);
        layout->addWidget(load);
        layout->addWidget(latency);
        layout->addWidget(measuring);
        layout->addWidget(mark);
        // Every row starts unmarked; NodeSheet::setMarked marks the chosen one after the rows are
        // built.
        setMarked(false);
    }

    void setMarked(bool marked) {
        // The mark keeps its place when hidden, so that the labels of every row line up.
        mark->setText(marked ? QStringLiteral("✓") : QString());
    }

    FlagView* flag = nullptr;
    QLabel* load = nullptr;
    QLabel* latency = nullptr;
    Spinner* measuring = nullptr;
    QLabel* mark = nullptr;

protected:
    // The row paints its own background: the row fill while pressed, white otherwise. A light
    // divider runs along the bottom edge, inset 18 px left and 14 px right to match the layout
    // margins.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), isDown() ? Look::rowFill : QColor(Qt::white));
        painter.setPen(QColor(0xEE, 0xEE, 0xEE));
        painter.drawLine(18, height() - 1, width() - 14, height() - 1);
    }
};

} // namespace

// The comparison is exact: any other text, an empty label included, gets the accent.
QColor loadLabelColour(const QString& label) {
    return label == u"繁忙" ? Look::busyYellow : Look::accent;
}

// A measured result of 42 gives "42 ms". Unknown and measuring give empty text, which showLatency
// hides; while measuring it shows the spinner instead.
QString latencyText(const NodeLatency::Result& result) {
    switch (result.state) {
    case NodeLatency::State::measured:
        return QStringLiteral("%1 ms").arg(result.milliseconds);
    case NodeLatency::State::failed:
        return QStringLiteral("超时");
    case NodeLatency::State::unknown:
    case NodeLatency::State::measuring:
        break;
    }
    return {};
}

HomeNode::HomeNode(ScreenContext& screens, QWidget* parent) : RowButton(false, parent) {
    setObjectName(QStringLiteral("HomeNode"));
    _flag = new FlagView(screens.app.pictures(), flagSide);
    setLeading(_flag);
    // Shows the prompt with the flag hidden before the state exists; the state then sets the real
    // choice once it has the models.
    showChosen(nullptr);
    _state = new HomeNodeState(*this, screens);
    // The click runs onTapped detached. Because the connection's context is _state, the connection
    // ends when the state is destroyed.
    connect(this, &QAbstractButton::clicked, _state, [this] { detach(_state->onTapped(), "node row"); });
}

void HomeNode::showChosen(const ServerEntity* node) {
    if (node == nullptr) {
        // Hides the flag's parent widget, not only the flag, and shows it again below when a node
        // is chosen.
        _flag->parentWidget()->hide();
        setMainText(QStringLiteral("选择连接节点"), Look::text);
        setSideText(QString(), Look::accent);
        return;
    }
    _flag->parentWidget()->show();
    _flag->setAddress(plainText(node->iconUrl));
    const QString label = plainText(node->congestionStateLabel);
    setMainText(QString::fromStdString(node->name), Look::text);
    setSideText(label, loadLabelColour(label));
}

NodeSheet::NodeSheet(PictureLoader& pictures, const std::vector<ServerEntity>& nodes, QWidget* parent)
    : QWidget(parent), _pictures(pictures) {
    setObjectName(QStringLiteral("NodeSheet"));
    auto* bar = new TitleBar(QStringLiteral("节点选择"), TitleBar::Back::downArrow);
    connect(bar, &TitleBar::backClicked, this, &NodeSheet::closeRequested);

    // The scroll area must exist before setNodes, which installs the list widget into it.
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, #nodeList { background: white; }"));
    setNodes(nodes);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(_scroll, 1);
}

// Builds a new list widget on each call and rebuilds _rows. Each row captures its own position by
// value, so a click on the third row emits chosen(2).
void NodeSheet::setNodes(const std::vector<ServerEntity>& nodes) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("nodeList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    _rows.clear();
    for (const ServerEntity& node : nodes) {
        auto* row = new NodeRow(_pictures, node);
        const int position = int(_rows.size());
        connect(row, &QAbstractButton::clicked, this, [this, position] { emit chosen(position); });
        rows->addWidget(row);
        _rows.push_back(row);
    }
    rows->addStretch(1);
    _scroll->setWidget(list); // deletes the previous rows
    // Reapplies the previous mark to the new rows; setMarked drops it to -1 when the new list is
    // shorter.
    setMarked(_marked);
}

void NodeSheet::setMarked(int position) {
    // With three rows, setMarked(5) or setMarked(-1) leaves _marked at -1 and clears every mark.
    _marked = position >= 0 && position < rowCount() ? position : -1;
    for (int i = 0; i < rowCount(); ++i) {
        static_cast<NodeRow*>(_rows[i])->setMarked(i == _marked);
    }
}

QLabel* NodeSheet::loadLabel(int position) const {
    // These accessors use at(), so a position out of range throws std::out_of_range.
    return static_cast<NodeRow*>(_rows.at(position))->load;
}

FlagView* NodeSheet::flag(int position) const {
    return static_cast<NodeRow*>(_rows.at(position))->flag;
}

void NodeSheet::showLatency(int position, const QString& text, bool measuring) {
    auto* row = static_cast<NodeRow*>(_rows.at(position));
    row->latency->setText(text);
    // The spinner shows only while measuring, and the label only when not measuring and its text
    // is not empty, so an unknown result hides both.
    row->latency->setVisible(!measuring && !text.isEmpty());
    row->measuring->setVisible(measuring);
}

QLabel* NodeSheet::latencyLabel(int position) const {
    return static_cast<NodeRow*>(_rows.at(position))->latency;
}

Spinner* NodeSheet::latencySpinner(int position) const {
    return static_cast<NodeRow*>(_rows.at(position))->measuring;
}

HomeNodeState::HomeNodeState(HomeNode& row, ScreenContext& screens)
    : ScreenState(row, screens), _row(row),
      _latency(screens.app.settings().development ? NodeLatency::Reach::anywhere : NodeLatency::Reach::publicOnly) {
    connect(&_latency, &NodeLatency::changed, this, &HomeNodeState::_showLatencies);
}

// The models are looked up again on every change; without a server model nothing else runs. The
// first non-empty list fills the state. A later non-empty list that differs replaces _nodes,
// rebuilds an open sheet and measures again.
void HomeNodeState::didChangeDependencies() {
    _serverModel = model<ServerModel>();
    _userModel = model<UserModel>();
    _appModel = model<AppModel>();
    if (_serverModel.isNull()) {
        return;
    }
    const auto& list = _serverModel->serverEntityList();
    if (!_filled && list && !list->empty()) {
        _fill();
    } else if (_filled && list && !list->empty() && *list != _nodes) {
        // A fresh list replaced the one shown (the stored one of the last run, or an older fetch).
        _nodes = *list;
        if (_sheetContent) {
            _sheetContent->setNodes(_nodes);
            _measureLatencies();
        }
    }
    // Runs on every pass, even when the list is still empty, so the row follows the model's
    // choice.
    _followChoice();
}

void HomeNodeState::_fill() {
    _filled = true;
    _nodes = *_serverModel->serverEntityList();
    try {
        // Reads the stored choice into the model. A failure is only logged, and _followChoice then
        // shows whatever the model holds.
        _serverModel->getSelectServer();
    } catch (const std::exception& error) {
        qWarning() << "node row: the stored choice could not be read:" << error.what();
    }
    _followChoice();
}

// The row and the sheet's mark show the node the controller will connect: the model's choice, found in the list
// by id (positions change with a re-login or a reordered list).
void HomeNodeState::_followChoice() {
    // With the chosen id at index 2 of _nodes, _selected is 2. When there is no choice, or the id
    // is not in the list, _selected is -1, but the row still shows a chosen node that is missing
    // from the list.
    _chosen = _serverModel ? _serverModel->selectServerEntity() : std::nullopt;
    _selected = -1;
    if (_chosen) {
        const auto found = std::find_if(_nodes.begin(), _nodes.end(),
                                        [this](const ServerEntity& node) { return node.id == _chosen->id; });
        _selected = found != _nodes.end() ? int(found - _nodes.begin()) : -1;
    }
    _row.showChosen(_chosen ? &*_chosen : nullptr);
    if (_sheetContent) {
        _sheetContent->setMarked(_selected);
    }
}

QCoro::Task<> HomeNodeState::onTapped() {
    // Without both models, the tap returns without emitting flowSettled.
    if (_serverModel.isNull() || _userModel.isNull()) {
        co_return;
    }
    co_await _openFlow();
    emit flowSettled();
}

QCoro::Task<> HomeNodeState::_openFlow() {
    QPointer<HomeNodeState> self(this);
    if (_nodes.empty()) {
        // run yields no value when the fetch failed and its toast was shown, false for an empty
        // list, and true for a list.
        const std::optional<bool> listed = co_await run(_serverModel->getServerList(), QStringLiteral("节点刷新失败"));
        if (!self || !listed) {
            // A failed fetch says nothing about the login: the toast is shown and the user stays logged in.
            co_return;
        }
        if (!*listed) {
            // An empty list: the login is no longer valid.
            _userModel->logout();
            co_await navigation().goLogin(context());
            co_return;
        }
        // This path opens the sheet directly, without the login check used when a list is already
        // held.
        _nodes = *_serverModel->serverEntityList();
        _followChoice();
        _openSheet();
        co_return;
    }
    // The sheet (or, logged out, the login screen) opens at once; the refresh runs behind it.
    detach(_userModel->checkHasLogin(context(),
                                     [self]() -> QCoro::Task<> {
                                         if (self) {
                                             self->_openSheet();
                                         }
                                         co_return;
                                     }),
           "node sheet");
    // onTapped emits flowSettled only after this refresh finishes.
    co_await _refreshBehindSheet();
}

// The list is brought up to date behind the open sheet (or the login screen); a failure keeps the previous one.
QCoro::Task<> HomeNodeState::_refreshBehindSheet() {
    QPointer<HomeNodeState> self(this);
    const std::optional<bool> listed =
        co_await run(_serverModel->getServerList(), logOnly(QStringLiteral("node row: the list refresh failed")));
    // Only a successful, non-empty list replaces _nodes. An empty list keeps the previous one and,
    // unlike in _openFlow, does not log out.
    if (self && listed.value_or(false) && _serverModel->serverEntityList() &&
        !_serverModel->serverEntityList()->empty()) {
        _nodes = *_serverModel->serverEntityList();
        if (_sheetContent) {
            // The sheet's positions must stay those of the list a choice is read from.
            _sheetContent->setNodes(_nodes);
            _measureLatencies();
        }
        _followChoice();
    }
}

void HomeNodeState::_openSheet() {
    // The QPointer becomes null once the sheet is destroyed, so only an open sheet blocks a second
    // one.
    if (_sheet) {
        return;
    }
    _sheetContent = new NodeSheet(app().pictures(), _nodes);
    _sheetContent->setMarked(_selected);
    _sheet = BottomSheet::open(context(), _sheetContent, {sheetHeight, true});
    connect(_sheetContent, &NodeSheet::closeRequested, _sheet, &Overlay::dismiss);
    connect(_sheetContent, &NodeSheet::chosen, this,
            [this](int position) { detach(onChosen(position), "node change"); });
    // Nothing is measured while the sheet is closed.
    connect(_sheet, &Overlay::closed, &_latency, &NodeLatency::stop);
    _measureLatencies();
}

void HomeNodeState::_measureLatencies() {
    // Nothing is measured without sheet content or once the sheet has been dismissed.
    if (!_sheetContent || (_sheet && _sheet->isDismissed())) {
        return;
    }
    // The endpoint a connect would use: the controller's choice between the domestic and the foreign one.
    const bool inChina = _appModel ? _appModel->usesChinaEndpoint() : true;
    // _targets keeps one entry per node in list order, so its positions match the rows. Only
    // present targets are measured: three nodes with the second lacking an endpoint give _targets
    // [t0, none, t2] and measure [t0, t2].
    _targets.clear();
    std::vector<NodeLatency::Target> measured;
    for (const ServerEntity& node : _nodes) {
        _targets.push_back(NodeLatency::targetOf(node, inChina));
        if (_targets.back()) {
            measured.push_back(*_targets.back());
        }
    }
    _latency.measure(measured);
}

void HomeNodeState::_showLatencies() {
    // Results are ignored while _targets and the rows disagree in count, for example after the
    // rows are rebuilt but before they are measured again.
    if (!_sheetContent || int(_targets.size()) != _sheetContent->rowCount()) {
        return;
    }
    for (int i = 0; i < _sheetContent->rowCount(); ++i) {
        // A node without a target shows a default Result.
        const NodeLatency::Result result = _targets[i] ? _latency.result(*_targets[i]) : NodeLatency::Result{};
        _sheetContent->showLatency(i, latencyText(result), result.state == NodeLatency::State::measuring);
    }
}

QCoro::Task<> HomeNodeState::onChosen(int position) {
    // A position out of range, a missing AppModel, or the node already chosen returns without
    // emitting flowSettled.
    if (position < 0 || position >= int(_nodes.size()) || _appModel.isNull()) {
        co_return;
    }
    if (_chosen && _nodes[position].id == _chosen->id) {
        co_return;
    }
    co_await _changeFlow(position);
    emit flowSettled();
}

// The overlay covers the way down and the store; the sheet closes once the new choice is stored, before the
// reconnect.
QCoro::Task<> HomeNodeState::_changeFlow(int position) {
    QPointer<HomeNodeState> self(this);
    std::optional<LoadingView::Guard> loading(std::in_place, context());
    // Built before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
    const auto closePicker = [self, &loading] {
        loading.reset();
        if (self && self->_sheet) {
            self->_sheet->dismiss();
        }
    };
    const int code = co_await _appModel->changeNode(*_serverModel, _nodes[position], closePicker);
    loading.reset();
    // If the state was destroyed during the change, no toast is shown.
    if (!self) {
        co_return;
    }
    const QString message = connectionResultText(code);
    // An empty text for the result code means no toast.
    if (!message.isEmpty()) {
        toast(message);
    }
}
