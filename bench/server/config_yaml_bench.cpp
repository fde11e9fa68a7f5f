// The configuration file's text step alone: parse the file a route reads, and marshal the
// document a save writes (the example network, and one with quoted and multi-line values).
#include <benchmark/benchmark.h>

#include <string>

#include "api/internal/config/config.hpp"

namespace {

const std::string kFile =
    "ostracloud:\n    repository: https://git.example.com/home/cloud.git\n    currentPhase: phase3\n"
    "    completedPhases:\n        - phase1\n        - phase2\nserver:\n    port: 5055\n    host: 0.0.0.0\n"
    "cloud:\n    domain: example.com\n    internalDomain: int.example.com\n    dns:\n        ip: 192.168.8.50\n"
    "    router:\n        ip: 192.168.8.1\n    dhcpRange: 192.168.8.100,192.168.8.200\n    dnsmasq:\n"
    "        interface: eth0\ncluster:\n    endpointIp: 192.168.8.60\n    nodes:\n        talos:\n"
    "            version: v1.7.0\n";

central::config::Config awkward() {
    auto cfg = central::config::ParseYAML(kFile).value();
    cfg.Ostracloud.Repository = "it's \"mine\"";
    cfg.Ostracloud.CurrentPhase = "yes";
    cfg.Zirer.Domain = "caf\u00e9.example";
    cfg.Zirer.DHCPRange = "first line\nsecond line\n";
    cfg.Cluster.Nodes.Talos.Version = "1.10";
    return cfg;
}

void BM_ParseYAML(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(central::config::ParseYAML(kFile));
}
BENCHMARK(BM_ParseYAML);

void BM_MarshalYAML(benchmark::State& state) {
    auto cfg = central::config::ParseYAML(kFile).value();
    for (auto _ : state) benchmark::DoNotOptimize(central::config::MarshalYAML(cfg));
}
BENCHMARK(BM_MarshalYAML);

void BM_MarshalYAMLQuoted(benchmark::State& state) {
    auto cfg = awkward();
    for (auto _ : state) benchmark::DoNotOptimize(central::config::MarshalYAML(cfg));
}
BENCHMARK(BM_MarshalYAMLQuoted);

// What a save and the next load do to the text.
void BM_RoundTrip(benchmark::State& state) {
    auto cfg = awkward();
    for (auto _ : state)
        benchmark::DoNotOptimize(central::config::ParseYAML(central::config::MarshalYAML(cfg)));
}
BENCHMARK(BM_RoundTrip);

}  // namespace

BENCHMARK_MAIN();
