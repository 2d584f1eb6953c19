/*
 * Shows the chosen node on the power panel. The server model is found through the start page's
 * registry on the first show that has one; after that, each change of the model redraws the row. A
 * prompt is shown while there is no model or no chosen node.
 */
#include "home_node.h"

#include "app/look.h"
#include "app/model_registry.h"
#include "app/start_page.h"
#include "engine/server_model.h"

HomeNode::HomeNode(QWidget* parent) : RowButton(false, parent) {
    setObjectName(QStringLiteral("HomeNode"));
    _render();
}

QColor HomeNode::labelColour(const QString& label) {
    return label == u"繁忙" ? Look::busyYellow : Look::accent;
}

void HomeNode::showEvent(QShowEvent* event) {
    RowButton::showEvent(event);
    // A show without a registry leaves the pointer null, so the lookup is tried again on the next
    // show.
    if (_serverModel.isNull()) {
        if (ModelRegistry* registry = StartPage::registryOf(this)) {
            _serverModel = &registry->get<ServerModel>();
            connect(_serverModel, &ServerModel::changed, this, &HomeNode::_render);
        }
    }
    _render();
}

void HomeNode::_render() {
    if (_serverModel.isNull() || !_serverModel->selectServerEntity()) {
        setMainText(QStringLiteral("选择连接节点"), Look::text);
        setSideText(QString(), Look::accent);
        return;
    }
    const ServerEntity& node = *_serverModel->selectServerEntity();
    const QString label = QString::fromStdString(node.congestionStateLabel.value_or(std::string()));
    setMainText(QString::fromStdString(node.name), Look::text);
    setSideText(label, labelColour(label));
}
