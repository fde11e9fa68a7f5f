// Parse once, execute many: a small manifest and a 2,000-line template with nested ranges,
// against a realistic project config (gen_large.py writes the inputs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/template/template.hpp"
#include "tests/template/corpus_runner.hpp"

namespace {

using ostra::value::Value;

// Reads a whole input file into memory. One that cannot be opened gives an empty string, which the
// JSON parser in data() rejects by throwing.
std::string slurp(const std::string& name) {
    std::ifstream in(std::string(OSTRA_TEMPLATE_BENCH_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const Value& data() {
    // Built on the first call and kept for the process, so files are read and converted once;
    // run() makes that call before its timed loop.
    static const Value d = Value::MakeMap(
        {{"config", ostra::tmpl::corpus::FromJson(nlohmann::json::parse(slurp("config.json")))},
         {"secrets", ostra::tmpl::corpus::FromJson(nlohmann::json::parse(slurp("secrets.json")))}});
    return d;
}

void run(benchmark::State& state, const char* file) {
    static const ostra::tmpl::FuncTable funcs;
    auto t = ostra::tmpl::Template::Parse("ostra", slurp(file), funcs);
    if (!t) {
        state.SkipWithError(t.error().message().c_str());
        return;
    }
    const Value& d = data();
    std::string out;
    for (auto _ : state) {
        // Dropping the previous text leaves exactly one rendering in out, which the byte count
        // after the loop relies on.
        out.clear();
        auto r = t->Execute(out, d);
        benchmark::DoNotOptimize(out.data());
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
    // A rate counter is divided by the elapsed time: 500 iterations in 0.25 s show as 2000 exec/s.
    state.counters["exec/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Throughput counts rendered output, not template text: 100 iterations of a 60,000-byte result
    // give 6,000,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_ManifestTemplate(benchmark::State& state) { run(state, "manifest.tmpl"); }
void BM_LargeTemplate(benchmark::State& state) { run(state, "large.tmpl"); }
void BM_ParseLargeTemplate(benchmark::State& state) {
    static const ostra::tmpl::FuncTable funcs;
    // Read outside the loop so that only parsing is timed.
    std::string text = slurp("large.tmpl");
    for (auto _ : state) {
        auto t = ostra::tmpl::Template::Parse("ostra", text, funcs);
        benchmark::DoNotOptimize(t);
    }
}

BENCHMARK(BM_ManifestTemplate);
BENCHMARK(BM_LargeTemplate);
BENCHMARK(BM_ParseLargeTemplate);

}  // namespace

BENCHMARK_MAIN();
