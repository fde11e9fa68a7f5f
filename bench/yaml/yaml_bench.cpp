// Decode and encode of a 2,000-key document, the size `config set` rewrites in the worst
// case the store is built for.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/yaml/yaml.hpp"

namespace {

// 200 sections of 10 keys: text, numbers, booleans, a list, a nested map, a multi-line text.
std::string document() {
    std::string doc;
    for (int s = 0; s < 200; ++s) {
        doc += "section" + std::to_string(s) + ":\n";
        doc += "    name: service-" + std::to_string(s) + "\n";
        doc += "    replicas: " + std::to_string(s % 7) + "\n";
        doc += "    ratio: 0." + std::to_string(s) + "\n";
        doc += "    enabled: " + std::string(s % 2 ? "true" : "false") + "\n";
        doc += "    image: registry.example.org/team/app:v1." + std::to_string(s) + "\n";
        doc += "    port: \"80" + std::to_string(s % 10) + "\"\n";
        doc += "    hosts:\n        - a" + std::to_string(s) + ".example.org\n        - b.example.org\n";
        doc += "    limits:\n        cpu: 500m\n";
        doc += "    note: |\n        first line\n        second line\n";
        doc += "    empty: {}\n";
    }
    return doc;
}

const std::string& text() {
    static const std::string doc = document();
    return doc;
}

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto v = ostra::yaml::Decode(text());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text().size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& state) {
    auto v = ostra::yaml::Decode(text());
    for (auto _ : state) {
        auto out = ostra::yaml::Encode(*v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond);

void BM_DecodeEncode(benchmark::State& state) {
    for (auto _ : state) {
        auto v = ostra::yaml::Decode(text());
        auto out = ostra::yaml::Encode(*v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodeEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
