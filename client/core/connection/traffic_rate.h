// The live speed of a connection: the engine's cumulative byte counters sampled now and then, the rate between two
// samples, and its text for the power panel ("↓ 1.2 MB/s  ↑ 35 KB/s"). Plain values; any thread.
#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

// Bytes the engine relayed since it started: `received` from the remote side towards the local programs, `sent`
// the other way.
struct TrafficCounters {
    quint64 received = 0;
    quint64 sent = 0;
};

// Bytes per second in each direction.
struct TrafficSpeed {
    double down = 0;
    double up = 0;
};

class TrafficRate {
public:
    // Takes the counters read at `atMs` (any steady clock in milliseconds) and returns the speed since the previous
    // sample: nothing for the first, nor when no time passed or the counters went back (another engine started).
    std::optional<TrafficSpeed> add(const TrafficCounters& counters, qint64 atMs);
    // Forgets the previous sample (the connection ended).
    void reset() { _last.reset(); }

private:
    struct Sample {
        TrafficCounters counters;
        qint64 atMs = 0;
    };
    std::optional<Sample> _last;
};

// "512 B/s", "35 KB/s", "1.2 MB/s": whole bytes and kilobytes, megabytes with one decimal (1 KB = 1024 B).
QString speedText(double bytesPerSecond);
// "↓ " down, two spaces, "↑ " up.
QString speedLine(const TrafficSpeed& speed);
