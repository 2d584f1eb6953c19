/*
 * Keeps the failure count, the current wait and the earliest next attempt; failed() grows the wait
 * and succeeded() clears it.
 */
#include "retry_backoff.h"

#include <algorithm>

RetryBackoff::RetryBackoff(std::chrono::milliseconds firstWait, std::chrono::milliseconds longestWait)
    : _firstWait(firstWait), _longestWait(std::max(firstWait, longestWait)) {}

bool RetryBackoff::mayTry(Clock::time_point now) const {
    return _failures == 0 || now >= _next;
}

bool RetryBackoff::failed(Clock::time_point now) {
    // With firstWait 1 s and longestWait 5 s, successive failures wait 1, 2, 4, 5 and 5 s.
    _wait = _failures == 0 ? _firstWait : std::min(_wait * 2, _longestWait);
    _next = now + _wait;
    ++_failures;
    return _failures == 1;
}

void RetryBackoff::succeeded() {
    _failures = 0;
    _wait = std::chrono::milliseconds(0);
}
