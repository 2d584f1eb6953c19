/*
 * TrafficRate keeps one previous sample and divides the growth of the counters by the time between
 * samples; speedText() and speedLine() format the result.
 */
#include "traffic_rate.h"

#include <cmath>

std::optional<TrafficSpeed> TrafficRate::add(const TrafficCounters& counters, qint64 atMs) {
    const std::optional<Sample> previous = _last;
    // Stored before the checks, so after a counter reset the next sample is measured against this
    // one.
    _last = Sample{counters, atMs};
    if (!previous || atMs <= previous->atMs || counters.received < previous->counters.received ||
        counters.sent < previous->counters.sent) {
        return std::nullopt;
    }
    // 3,000,000 more bytes received over 1500 ms gives 2,000,000 B/s down.
    const double seconds = double(atMs - previous->atMs) / 1000.0;
    return TrafficSpeed{double(counters.received - previous->counters.received) / seconds,
                        double(counters.sent - previous->counters.sent) / seconds};
}

QString speedText(double bytesPerSecond) {
    constexpr double kilo = 1024.0;
    const double bytes = std::max(bytesPerSecond, 0.0);
    const double wholeBytes = std::round(bytes);
    // Units are chosen on rounded values: 1023.6 B/s rounds to 1024 and shows as "1 KB/s", not
    // "1024 B/s". Negative rates show as 0 B/s.
    if (wholeBytes < kilo) {
        return QString::number(qint64(wholeBytes)) + QStringLiteral(" B/s");
    }
    const double wholeKilobytes = std::round(bytes / kilo);
    if (wholeKilobytes < kilo) {
        return QString::number(qint64(wholeKilobytes)) + QStringLiteral(" KB/s");
    }
    return QString::number(bytes / (kilo * kilo), 'f', 1) + QStringLiteral(" MB/s");
}

QString speedLine(const TrafficSpeed& speed) {
    return QStringLiteral("↓ ") + speedText(speed.down) + QStringLiteral("  ↑ ") + speedText(speed.up);
}
