/*
 * Maps AppModel result codes to the toast text the home screens show.
 */
#include "connection_result.h"

#include "core/connection/app_model.h"

QString connectionResultText(int code) {
    switch (code) {
    case AppModel::noNodeSelected:
        return QStringLiteral("你还没有选择节点");
    case AppModel::nodeUnavailable:
        return QStringLiteral("节点不可用");
    case AppModel::nodeConnectFailed:
        return QStringLiteral("节点连接失败");
    case AppModel::engineFailed:
        return QStringLiteral("节点代理连接失败");
    case AppModel::nodeTestFailed:
        return QStringLiteral("代理节点网络不畅");
    case AppModel::choiceNotStored:
        return QStringLiteral("[网络错误]节点连接失败");
    // Any other code, success and busy among them, gives an empty string, which callers take to
    // mean no toast.
    default:
        return {};
    }
}
