// A service call judged inside the call: whether the answer's "success" is true, and its "msg". A malformed
// answer fails like a broken connection, so that ScreenState::run reports it. UI thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>

struct Verdict {
    bool success = false;
    QString message;
};

QCoro::Task<Verdict> verdictOf(QCoro::Task<nlohmann::ordered_json> call);
