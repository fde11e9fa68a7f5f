// The check of config.yaml that setup cluster, cluster config generate and app deploy run
// before anything else: the schema's parse, the whole check of a project, and its parts.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/ostra/config/check.hpp"
#include "internal/schema/schema.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostra;

std::string fixture() {
    std::ifstream in(VALIDATE_FIXTURE);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fixture's 45 lines, and the same with 40 applications of five settings each (245 lines).
std::string document(bool large) {
    std::string text = fixture();
    if (large) {
        text = text.substr(0, text.find("services:"));
        for (int i = 0; i < 40; ++i) {
            text += "  app" + std::to_string(i) +
                    ":\n    enabled: true\n    replicas: 2\n    image: nginx:1.27\n"
                    "    host: app" +
                    std::to_string(i) + ".example.org\n";
        }
    }
    return text;
}

void BM_ParseSchema(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(schema::Schema::Parse(cmd::check::builtinConfigSchema()));
}
BENCHMARK(BM_ParseSchema);

void BM_ValidateOnly(benchmark::State& state) {
    auto schema = schema::Schema::Parse(cmd::check::builtinConfigSchema());
    auto doc = yaml::Decode(document(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(schema->Validate(*doc));
}
BENCHMARK(BM_ValidateOnly)->Arg(0)->Arg(1);

void BM_Lines(benchmark::State& state) {
    std::string text = document(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(yaml::Lines(text));
}
BENCHMARK(BM_Lines)->Arg(0)->Arg(1);

// What a gate costs in-process: read the files, parse schema and document, every rule.
void BM_CheckProject(benchmark::State& state) {
    char tmpl[] = "/tmp/ostra-validate-bench-XXXXXX";
    fs::path home = ::mkdtemp(tmpl);
    fs::create_directories(home / ".ostracloud");
    fs::create_directories(home / "apps/web");
    std::ofstream(home / "config.yaml") << document(state.range(0));
    std::ofstream(home / "secrets.yaml") << "web:\n  password: x\n";
    std::ofstream(home / "apps/web/manifest.yaml")
        << "name: web\nrequiredSecrets: [web.password]\n";
    auto env = environment::Environment::New();
    env.SetOCHome(home.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(cmd::check::checkProject(env, cmd::check::UnknownKeys::Warn));
    fs::remove_all(home);
}
BENCHMARK(BM_CheckProject)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
