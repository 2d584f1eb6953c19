/*
 * Awaits a service call and turns its JSON answer into a Verdict through ScreenState's accepted
 * and messageOf.
 */
#include "verdict.h"

#include "ui/kit/screen_state.h"

QCoro::Task<Verdict> verdictOf(QCoro::Task<nlohmann::ordered_json> call) {
    const nlohmann::ordered_json body = co_await std::move(call);
    co_return Verdict{ScreenState::accepted(body), ScreenState::messageOf(body)};
}
