/*
 * Awaits a call's JSON body and yields whether it was accepted, with its message.
 */
#include "verdict.h"

#include "app/screen_state.h"

QCoro::Task<Verdict> verdictOf(QCoro::Task<nlohmann::ordered_json> call) {
    const nlohmann::ordered_json body = co_await std::move(call);
    co_return Verdict{ScreenState::accepted(body), ScreenState::messageOf(body)};
}
