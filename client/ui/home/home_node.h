// The node row of the power panel and its sheet. HomeNode draws the chosen node (flag, name, load label) or
// "选择连接节点"; NodeSheet lists every node with its choice mark; HomeNodeState fills the list, opens the sheet and
// hands a choice to the connection model's node change (AppModel::changeNode), showing its result. While the sheet
// is open, each row shows the node's connect time, measured by NodeLatency. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <QPointer>

#include "core/api/server_entity.h"
#include "core/connection/node_latency.h"
#include "ui/home/row_button.h"
#include "ui/kit/screen_state.h"

class AppModel;
class BottomSheet;
class FlagView;
class HomeNodeState;
class PictureLoader;
class QAbstractButton;
class QLabel;
class QScrollArea;
class ServerModel;
class Spinner;
class UserModel;

// The load label's colour: yellow for a busy node, the accent blue otherwise.
QColor loadLabelColour(const QString& label);
// A node's measured connect time as its row shows it: "42 ms", "超时" when the probe failed, nothing otherwise.
QString latencyText(const NodeLatency::Result& result);

class HomeNode : public RowButton {
    Q_OBJECT
public:
    static constexpr int flagSide = 24;

    explicit HomeNode(ScreenContext& screens, QWidget* parent = nullptr);

    HomeNodeState* state() const { return _state; }
    FlagView* flag() const { return _flag; }

    // The chosen node, or none: "选择连接节点".
    void showChosen(const ServerEntity* node);

private:
    HomeNodeState* _state = nullptr;
    FlagView* _flag = nullptr;
};

// The content of the node sheet: title bar, then one row per node in a list with an always-visible scroll bar.
class NodeSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int flagSide = 28;

    // `pictures` fetches the flags and outlives the sheet.
    NodeSheet(PictureLoader& pictures, const std::vector<ServerEntity>& nodes, QWidget* parent = nullptr);

    // Replaces the rows (the mark stays on its position).
    void setNodes(const std::vector<ServerEntity>& nodes);
    // Sets the choice mark on row `position` (none when it is out of range).
    void setMarked(int position);
    int marked() const { return _marked; }
    int rowCount() const { return int(_rows.size()); }
    QAbstractButton* row(int position) const { return _rows.at(position); }
    QLabel* loadLabel(int position) const;
    FlagView* flag(int position) const;
    // The connect time after the load label: `text` in grey, or a small spinner while `measuring`.
    void showLatency(int position, const QString& text, bool measuring);
    QLabel* latencyLabel(int position) const;
    Spinner* latencySpinner(int position) const;

signals:
    void chosen(int position);
    void closeRequested();

private:
    PictureLoader& _pictures;
    QScrollArea* _scroll = nullptr;
    std::vector<QAbstractButton*> _rows;
    int _marked = -1;
};

class HomeNodeState : public ScreenState {
    Q_OBJECT
public:
    static constexpr double sheetHeight = 0.86;

    explicit HomeNodeState(HomeNode& row, ScreenContext& screens);

    // A tap on the row.
    QCoro::Task<> onTapped();
    // The user chose the sheet's row at `position`.
    QCoro::Task<> onChosen(int position);

    bool filled() const { return _filled; }
    const std::vector<ServerEntity>& nodeList() const { return _nodes; }
    // The position of the chosen node in the list, -1 when it is not there.
    int selectedPosition() const { return _selected; }
    const std::optional<ServerEntity>& chosenNode() const { return _chosen; }
    NodeSheet* sheet() const { return _sheetContent; }
    // The connect times of the nodes, measured while the sheet is open.
    NodeLatency& latency() { return _latency; }

signals:
    // A tap or a choice has run its course (sheet open, login screen opened, toast shown or nothing to do).
    void flowSettled();

protected:
    void didChangeDependencies() override;

private:
    void _fill();
    QCoro::Task<> _openFlow();
    QCoro::Task<> _changeFlow(int position);
    QCoro::Task<> _refreshBehindSheet();
    void _openSheet();
    void _followChoice();
    // Measures the nodes of the open sheet at the endpoints a connect would use, and shows the results.
    void _measureLatencies();
    void _showLatencies();

    HomeNode& _row;
    QPointer<ServerModel> _serverModel;
    QPointer<UserModel> _userModel;
    QPointer<AppModel> _appModel;
    std::vector<ServerEntity> _nodes;
    bool _filled = false;
    int _selected = -1;
    std::optional<ServerEntity> _chosen;
    QPointer<BottomSheet> _sheet;
    QPointer<NodeSheet> _sheetContent;
    NodeLatency _latency;
    // The probe target of each row of the sheet (none for a node without an endpoint).
    std::vector<std::optional<NodeLatency::Target>> _targets;
};
