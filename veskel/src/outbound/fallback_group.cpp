/*
 * Implements an outbound that hands each connection to the first member not marked failed, and
 * keeps each member's health up to date. connect and openUdp walk the candidate list in member
 * order. A connect failure marks that member failed until the next health check, and a success
 * marks it healthy; openUdp leaves health unchanged. After start is called on a group owned by a
 * shared_ptr, a loop runs every member's checkServer at once each interval and sets every member's
 * health from that round.
 */
#include "outbound/fallback_group.h"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "system/logger.h"

namespace veskel {

namespace {

// One health check takes at most the DNS budget, a TCP connect attempt and the handshakes; a round of checks, all
// run at once, takes no longer.
constexpr std::chrono::milliseconds checkRoundLimit{20000};

// The results of one round of checks, shared with the checks still running when the round ends.
struct CheckRound {
    // One empty result slot per member; a slot still empty when the round ends counts as timed
    // out.
    CheckRound(asio::io_context& io, std::size_t members) : wake(io), results(members) {}
    asio::steady_timer wake;
    std::vector<std::optional<error_code>> results; // empty: no answer yet
    std::size_t pending = 0;
};

asio::awaitable<void> checkMember(std::shared_ptr<Outbound> member, std::shared_ptr<CheckRound> round,
                                  std::size_t index) {
    error_code ec;
    co_await member->checkServer(ec);
    // The shared round keeps the slot valid even when this check finishes after checkAll stopped
    // waiting.
    round->results[index] = ec;
    if (--round->pending == 0) {
        // The last check to finish cancels the timer, so checkAll stops waiting before the limit.
        round->wake.cancel();
    }
}

// Holds only a weak reference between rounds, so the group can be destroyed while the loop sleeps.
asio::awaitable<void> checkPeriodically(std::weak_ptr<FallbackGroup> weakGroup,
                                        std::shared_ptr<asio::steady_timer> timer, std::chrono::seconds interval) {
    for (;;) {
        if (auto group = weakGroup.lock()) {
            co_await group->checkAll();
        } else {
            co_return;
        }
        // The interval runs from the end of a round, so rounds never overlap.
        timer->expires_after(interval);
        error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The destructor's cancel ends the sleep with an error, which ends the loop.
        if (ec) {
            co_return;
        }
    }
}

} // namespace

FallbackGroup::FallbackGroup(std::string name, std::vector<std::shared_ptr<Outbound>> members,
                             std::chrono::seconds interval, asio::io_context& io, Logger& logger)
    : _name(std::move(name)), _members(std::move(members)), _health(_members.size(), Health::Unchecked),
      _interval(std::max(interval, std::chrono::seconds(1))), _checkLimit(checkRoundLimit), _io(io), _logger(logger),
      _timer(std::make_shared<asio::steady_timer>(io)) {}

FallbackGroup::~FallbackGroup() {
    _timer->cancel();
}

void FallbackGroup::start() {
    asio::co_spawn(_io, checkPeriodically(weak_from_this(), _timer, _interval), asio::detached);
}

asio::awaitable<std::unique_ptr<Stream>> FallbackGroup::connect(const Target& target, error_code& ec) {
    // The result stays not_found only when the group has no members; otherwise it is the last
    // member's error.
    ec = asio::error::not_found;
    // The candidate list is taken once, so health changes made during the awaits do not alter this
    // walk.
    for (std::size_t index : _candidates()) {
        auto member = _members[index]; // keeps the member alive across the await
        std::unique_ptr<Stream> stream = co_await member->connect(target, ec);
        if (!ec) {
            _health[index] = Health::Healthy;
            _logger.debug(_name, ": ", target.host, ":", target.port, " carried by ", member->name());
            co_return stream;
        }
        _logger.debug(_name, ": ", member->name(), " could not reach ", target.host, ":", target.port, ": ",
                      ec.message());
        // A target that no proxy request can name says nothing about the member.
        if (ec != asio::error::invalid_argument) {
            _markDown(index, ec);
        }
    }
    co_return nullptr;
}

void FallbackGroup::_markDown(std::size_t member, const error_code& ec) {
    // A warning is logged only when a member goes from not failed to failed, so repeated failures
    // log once.
    if (_health[member] != Health::Failed) {
        _logger.info(_name, ": ", _members[member]->name(), " is down (", ec.message(),
                     "); it is checked again at the next health check");
    }
    _health[member] = Health::Failed;
}

asio::awaitable<std::unique_ptr<PacketChannel>> FallbackGroup::openUdp(error_code& ec) {
    // Unlike connect, a failure here does not mark the member down.
    ec = asio::error::not_found;
    for (std::size_t index : _candidates()) {
        auto member = _members[index];
        std::unique_ptr<PacketChannel> channel = co_await member->openUdp(ec);
        if (!ec) {
            _logger.debug(_name, ": UDP association carried by ", member->name());
            co_return channel;
        }
    }
    co_return nullptr;
}

asio::awaitable<void> FallbackGroup::checkAll() {
    // Keeps the group alive across the awaits below.
    auto self = shared_from_this();
    auto round = std::make_shared<CheckRound>(_io, _members.size());
    round->pending = _members.size();
    for (std::size_t index = 0; index < _members.size(); ++index) {
        asio::co_spawn(_io, checkMember(_members[index], round, index), asio::detached);
    }
    auto end = std::chrono::steady_clock::now() + _checkLimit;
    // The loop re-checks the count and the clock, because the wait ends either when the last check
    // cancels the timer or when the limit passes.
    while (round->pending > 0 && std::chrono::steady_clock::now() < end) {
        round->wake.expires_at(end);
        error_code ignored;
        co_await round->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    for (std::size_t index = 0; index < _members.size(); ++index) {
        error_code ec = round->results[index].value_or(asio::error::timed_out);
        // A round overwrites any health that connects set while it was running.
        _health[index] = ec ? Health::Failed : Health::Healthy;
        _logger.debug(_name, ": health check of ", _members[index]->name(),
                      (ec ? " failed: " + ec.message() : " passed"));
    }
}

// Health [Failed, Unchecked, Healthy] gives [1, 2]. When every member has failed, all indexes are
// returned, so a group with members never refuses without trying them.
std::vector<std::size_t> FallbackGroup::_candidates() const {
    std::vector<std::size_t> usable;
    for (std::size_t index = 0; index < _members.size(); ++index) {
        if (_health[index] != Health::Failed) {
            usable.push_back(index);
        }
    }
    if (!usable.empty()) {
        return usable;
    }
    std::vector<std::size_t> all(_members.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        all[index] = index;
    }
    return all;
}

} // namespace veskel
