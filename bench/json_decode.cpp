// Decoding an answer of the service: a megabyte of small objects (the shape of the node, plan and order lists)
// through the client's decoder, beside nlohmann's own parser without limits on the same text in the same run (the
// floor), and the depth-limiting callback parser the client used before on smaller answers (its time grows with
// the square of the answer's size). Target: the megabyte decoded in at most 50 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QByteArray>

#include "core/api/http_answer.h"

namespace {

using Json = nlohmann::ordered_json;

QByteArray answerOfSmallObjects(qint64 bytes) {
    const QByteArray item = R"({"id":12345,"name":"节点","sort":7,"ok":true})";
    QByteArray text = R"({"success":true,"msg":"","data":[)";
    for (qint64 i = 0; text.size() < bytes; ++i) {
        text += (i == 0 ? "" : ",") + item;
    }
    return text + "]}";
}

void decoder(benchmark::State& state) {
    const QByteArray text = answerOfSmallObjects(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeJson(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void plainParser(benchmark::State& state) {
    const QByteArray text = answerOfSmallObjects(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text.constBegin(), text.constEnd()));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void depthCallbackParser(benchmark::State& state) {
    const QByteArray text = answerOfSmallObjects(state.range(0));
    const auto limitDepth = [](int depth, Json::parse_event_t, Json&) {
        return depth <= 256;
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(text.constBegin(), text.constEnd(), limitDepth));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

constexpr qint64 megabyte = 1 << 20;

} // namespace

BENCHMARK(decoder)->Arg(megabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(plainParser)->Arg(megabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(depthCallbackParser)->Arg(megabyte / 16)->Arg(megabyte / 8)->Arg(megabyte / 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
