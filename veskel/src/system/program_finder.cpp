/*
 * Runs ProcessLookup's blocking two-step lookup off the caller's thread and hands the result to a
 * coroutine. executableOf makes one budget and posts the first step to _recent. Only a result that
 * still names a socket is passed on to _anywhere. Either path ends by posting the result to the
 * awaiting handler's executor. _stopping is shared with every budget.
 */
#include "system/program_finder.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veskel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Hands the path to the waiting coroutine on its own executor.
template <typename Handler> void complete(Handler handler, std::string path) {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), path = std::move(path)]() mutable {
        std::move(handler)(std::move(path));
    });
}

} // namespace

ProgramFinder::ProgramFinder(std::unique_ptr<ProcessLookup> lookup, LookupLimits limits)
    : _lookup(std::move(lookup)), _limits(limits) {}

// _stopping is set first so that a running lookup sees it through its budget; join then waits for
// that lookup, and queued ones are dropped.
ProgramFinder::~ProgramFinder() {
    _stopping = true;
    _recent.stop();
    _anywhere.stop();
    _recent.join();
    _anywhere.join();
}

asio::awaitable<std::string> ProgramFinder::executableOf(tcp::endpoint client, tcp::endpoint server) {
    // The deadline counts from this call, so time spent queued behind other lookups is part of it.
    LookupBudget budget(LookupBudget::Clock::now() + _limits.time, _limits.descriptors, &_stopping);
    auto start = [this, client, server, budget](auto handler) mutable {
        // Keeps the caller's io_context running while the lookup is away from it.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(_recent, [this, client, server, budget, handler = std::move(handler), work]() mutable {
            ProcessLookup::FirstLook first = _lookup->findAmongRecent(client, server, budget);
            if (first.socket == 0) {
                complete(std::move(handler), std::move(first.path));
                return;
            }
            // The work guard moves along, so the caller's io_context stays running until complete
            // posts the result.
            asio::post(_anywhere, [this, first = std::move(first), budget, handler = std::move(handler),
                                   work = std::move(work)]() mutable {
                complete(std::move(handler), _lookup->findAnywhere(first, budget));
            });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::string)>(std::move(start),
                                                                                   asio::use_awaitable);
}

} // namespace veskel
