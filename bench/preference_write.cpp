// The preference store's cost on the UI thread of writing one small key while the routing lists (the ~100 KB China
// list among them) are stored: the write as callers make it (handed to the store's writer thread) beside the
// synchronous rewrite of the whole file (what every write cost before, and what flush() still does at exit),
// measured on the same store in the same run. Target: the handed-over write below 2 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/connection/routing_lists.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 200;

double microseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

struct Figures {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

Figures summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 95 / 100], samples.back()};
}

void print(const char* what, const Figures& figures) {
    std::printf("%-44s median %9.1f us   p95 %9.1f us   max %9.1f us\n", what, figures.median, figures.p95,
                figures.max);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    SharedPreferencesUtil store(folder.path());
    store.setString(PrefKeys::ipcn, RoutingLists::chinaIpList());
    store.setString(PrefKeys::osDomains, RoutingLists::foreignDomains());
    store.setString(PrefKeys::osDomainKeys, RoutingLists::foreignDomainKeywords());
    store.setString(PrefKeys::userInfo, QStringLiteral(R"({"email":"demo@quorine.dev","level":1})"));
    store.flush();
    std::printf("store file: %lld bytes, %d rounds each\n", static_cast<long long>(QFileInfo(store.filePath()).size()),
                rounds);

    // As callers write: the call returns once the store holds the value and the writer thread has it.
    std::vector<double> handedOver;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        store.setInt(PrefKeys::globalMode, round % 2);
        handedOver.push_back(microseconds(Clock::now() - start));
        if (!store.flush()) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
    }

    // A burst of writes without waiting, as a screen does when it stores several keys: each still returns at once,
    // and the writer folds them into few file writes.
    std::vector<double> burst;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        store.setInt(PrefKeys::netTest, round % 2);
        burst.push_back(microseconds(Clock::now() - start));
    }
    store.flush();

    // The synchronous path: the same write, then the whole file serialised, written and flushed to the disk here.
    std::vector<double> synchronous;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        store.setInt(PrefKeys::globalMode, round % 2);
        store.flush();
        synchronous.push_back(microseconds(Clock::now() - start));
    }

    const Figures handed = summarise(handedOver);
    const Figures burstFigures = summarise(burst);
    const Figures sync = summarise(synchronous);
    print("one small key, handed to the writer", handed);
    print("one small key in a burst of writes", burstFigures);
    print("one small key, written synchronously", sync);
    std::printf("synchronous / handed over: median %.0fx, p95 %.0fx\n", sync.median / handed.median,
                sync.p95 / handed.p95);
    std::printf("target (handed over, p95 below 2 ms): %s\n", handed.p95 < 2000 ? "met" : "NOT met");
    return 0;
}
