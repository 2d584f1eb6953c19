// The node row of the power panel: the chosen node's name and load label, or "选择连接节点" while none is chosen.
// UI thread only.
#pragma once

#include <QPointer>

#include "home/row_button.h"

class ServerModel;

class HomeNode : public RowButton {
    Q_OBJECT
public:
    explicit HomeNode(QWidget* parent = nullptr);

    // Yellow for a busy node, the accent blue otherwise.
    static QColor labelColour(const QString& label);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _render();

    QPointer<ServerModel> _serverModel;
};
