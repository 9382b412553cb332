// The strict JSON reader on records shaped like the service's dictation configuration (note templates
// and folders, pretty-printed over many lines), at three sizes.
//
//   ninja -C build/<dir> json_bench && build/<dir>/bench/json_bench
//
// "time/byte" is the parse time per byte of the record (1.2n = 1.2 ns); it should not grow with the size.
#include "base/json.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A record of about `bytes`: the account's templates, each a small object on lines of its own.
std::string record_of(std::size_t bytes) {
    std::string text = "{\n  \"default_language\": \"en-US\",\n  \"note_templates\": [\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += i == 0 ? "" : ",\n";
        text += "    {\n      \"id\": " + std::to_string(1000 + i) + ",\n      \"name\": \"Follow-up visit " +
                std::to_string(i) +
                "\",\n      \"folder_id\": " + (i % 3 == 0 ? "null" : std::to_string(i % 7)) + "\n    }";
    }
    return text + "\n  ]\n}";
}

void parse(benchmark::State& state) {
    const std::string text = record_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto root = base::json::parse(text);
        if (!root) {
            state.SkipWithError(root.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    state.counters["time/byte"] =
        benchmark::Counter(static_cast<double>(text.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(parse)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

} // namespace
