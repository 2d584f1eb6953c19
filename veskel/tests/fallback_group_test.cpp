// The fallback group's health checks, with members whose checks are stand-ins for a server's handshake.
#include "outbound/fallback_group.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "system/logger.h"

namespace veskel {
namespace {

using Clock = std::chrono::steady_clock;

// Where the checks of several members meet: each passes only once all of them have begun.
struct Meeting {
    explicit Meeting(asio::io_context& io, int expected) : wake(io), expected(expected) {}
    asio::steady_timer wake;
    int expected;
    int arrived = 0;
};

// A member whose server check answers after `silence` (never, if longer than the test), or, with a meeting, once
// every member of the meeting is being checked at the same time.
class StandInMember : public Outbound {
public:
    StandInMember(asio::io_context& io, std::string name, Meeting* meeting, std::chrono::milliseconds silence)
        : _io(io), _name(std::move(name)), _meeting(meeting), _silence(silence) {}

    const std::string& name() const override { return _name; }
    asio::awaitable<std::unique_ptr<Stream>> connect(const Target&, error_code& ec) override {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    asio::awaitable<std::unique_ptr<PacketChannel>> openUdp(error_code& ec) override {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    asio::awaitable<void> checkServer(error_code& ec) override {
        ec = {};
        auto end = Clock::now() + _silence;
        if (_meeting == nullptr) {
            asio::steady_timer silence(_io, end);
            co_await silence.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        ++_meeting->arrived;
        _meeting->wake.cancel(); // rouses the others
        while (_meeting->arrived < _meeting->expected && Clock::now() < end) {
            _meeting->wake.expires_at(end);
            error_code ignored;
            co_await _meeting->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (_meeting->arrived < _meeting->expected) {
            ec = asio::error::timed_out; // checked one after the other
        }
    }

private:
    asio::io_context& _io;
    std::string _name;
    Meeting* _meeting;
    std::chrono::milliseconds _silence;
};

// Runs one round of checks and stops the loop, even while a silent member's check is still waiting.
void checkOnce(asio::io_context& io, FallbackGroup& group) {
    bool finished = false;
    asio::co_spawn(io, group.checkAll(), [&](std::exception_ptr error) {
        EXPECT_FALSE(error) << "the check round threw";
        finished = true;
        io.stop();
    });
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(finished);
}

TEST(FallbackGroup, membersAreCheckedSideBySide) {
    asio::io_context io;
    Logger logger("");
    Meeting meeting(io, 3);
    std::vector<std::shared_ptr<Outbound>> members;
    for (int i = 0; i < meeting.expected; ++i) {
        members.push_back(std::make_shared<StandInMember>(io, "member " + std::to_string(i), &meeting,
                                                          std::chrono::milliseconds(2000)));
    }
    auto group = std::make_shared<FallbackGroup>("Fallback", members, std::chrono::seconds(600), io, logger);
    checkOnce(io, *group);
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(group->health(i), FallbackGroup::Health::Healthy) << "member " << i << " was checked alone";
    }
}

// A member that never answers fails when the round's limit passes; the others' results stand.
TEST(FallbackGroup, aSilentMemberFailsAtTheRoundsLimitWithoutHoldingBackTheOthers) {
    asio::io_context io;
    Logger logger("");
    Meeting meeting(io, 2);
    std::vector<std::shared_ptr<Outbound>> members{
        std::make_shared<StandInMember>(io, "silent", nullptr, std::chrono::hours(1)),
        std::make_shared<StandInMember>(io, "first", &meeting, std::chrono::milliseconds(2000)),
        std::make_shared<StandInMember>(io, "second", &meeting, std::chrono::milliseconds(2000)),
        std::make_shared<StandInMember>(io, "quick", nullptr, std::chrono::milliseconds(0))};
    auto group = std::make_shared<FallbackGroup>("Fallback", members, std::chrono::seconds(600), io, logger);
    group->setCheckLimit(std::chrono::milliseconds(300));
    checkOnce(io, *group);
    EXPECT_EQ(group->health(0), FallbackGroup::Health::Failed);
    EXPECT_EQ(group->health(1), FallbackGroup::Health::Healthy);
    EXPECT_EQ(group->health(2), FallbackGroup::Health::Healthy);
    EXPECT_EQ(group->health(3), FallbackGroup::Health::Healthy);
}

} // namespace
} // namespace veskel
