// Decode and encode of a 2,000-key document, the size `config set` rewrites in the worst
// case the store is built for; and decode of a 5 MB configuration against libyaml's event
// stream alone, the floor of any decoder built on it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "internal/yaml/events.hpp"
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
        doc += "    hosts:\n        - a" + std::to_string(s) +
               ".example.org\n        - b.example.org\n";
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

// The start-up benchmark's 5 MB configuration (bench/startup/gen_configs.py): 9,400 nodes
// and as many applications.
std::string largeDocument() {
    std::string nodes = "cluster:\n    name: bench-cluster\n    nodes:\n", apps = "apps:\n";
    for (int i = 0; i < 9400; ++i) {
        char id[8];
        snprintf(id, sizeof id, "%05d", i);
        nodes +=
            std::string("        - name: node") + id + "\n          ip: 10." +
            std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
            std::to_string(i & 255) +
            "\n          role: worker\n          disks:\n              - /dev/sda\n              - /dev/sdb\n"
            "          labels:\n              zone: z" +
            std::to_string(i % 3) + "\n";
        apps += std::string("    app") + id + ":\n        enabled: " + (i % 5 ? "true" : "false") +
                "\n        image: registry.example.com/team/app" + id + "\n        tag: 1." +
                std::to_string(i % 100) + ".0\n        replicas: " + std::to_string(1 + i % 3) +
                "\n        memory: " + std::to_string(256 * (1 + i % 4)) + "Mi\n        env:\n";
        for (int k = 0; k < 4; ++k) {
            apps += "            KEY_" + std::to_string(k) + ": value-" + std::to_string(i) + "-" +
                    std::to_string(k) + "\n";
        }
        apps += "        note: application number " + std::to_string(i) + " of the benchmark\n";
    }
    return nodes + apps;
}

const std::string& large() {
    static const std::string doc = largeDocument();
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

// libyaml's events of the 5 MB document, read and dropped: what decoding cannot go below.
void BM_Events5MB(benchmark::State& state) {
    using ostra::yaml::detail::EventReader;
    for (auto _ : state) {
        EventReader events(large(), EventReader::Pieces::Large);
        for (;;) {
            auto ev = events.Next();
            if (!ev || (*ev)->type == YAML_STREAM_END_EVENT ||
                (*ev)->type == YAML_DOCUMENT_END_EVENT)
                break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(large().size()));
}
BENCHMARK(BM_Events5MB)->Unit(benchmark::kMillisecond);

// Decode of the 5 MB document, the value freed again (as a command does); value_x_doc is the
// memory the decoded value holds, in multiples of the document's size.
void BM_Decode5MB(benchmark::State& state) {
    double heap = 0;
    for (auto _ : state) {
        size_t before = mallinfo2().uordblks;
        auto v = ostra::yaml::Decode(large());
        heap = double(mallinfo2().uordblks - before) / double(large().size());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(large().size()));
    state.counters["value_x_doc"] = heap;
}
BENCHMARK(BM_Decode5MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
