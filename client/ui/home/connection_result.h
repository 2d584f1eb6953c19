// The words the home screens show for a result of the connection model (AppModel's ResultCode): the power
// button, the node change, the mode and the per-app marks show the same toast for the same outcome.
#pragma once

#include <QString>

// The toast for `code`; empty when there is nothing to tell (done, busy).
QString connectionResultText(int code);
