// When an automatic repair may run again: the first attempt at once; after each failure the wait doubles, from
// `firstWait` up to `longestWait`; a success starts over. The caller says what time it is (a steady clock), so that
// tests drive it. Also says which failure to tell the user about: the first one since the last success, not every
// attempt. Any thread, one at a time.
#pragma once

#include <chrono>

class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    RetryBackoff(std::chrono::milliseconds firstWait, std::chrono::milliseconds longestWait);

    // Whether an attempt may run at `now`.
    bool mayTry(Clock::time_point now) const;
    // An attempt that ended at `now` failed: the next one waits. True for the first failure since the last success
    // (or ever), the one the user hears of.
    bool failed(Clock::time_point now);
    // An attempt, or anything that shows the repair is not needed, succeeded: the next failure waits firstWait.
    void succeeded();

    // The wait after the last failure; zero after a success.
    std::chrono::milliseconds wait() const { return _wait; }
    // The failures since the last success.
    int failures() const { return _failures; }

private:
    std::chrono::milliseconds _firstWait;
    std::chrono::milliseconds _longestWait;
    std::chrono::milliseconds _wait{0};
    Clock::time_point _next{};
    int _failures = 0;
};
