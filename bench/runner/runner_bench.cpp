// A trivial child through the runner against the same child started directly with
// posix_spawn and waited for with waitpid.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "internal/external/base.hpp"

// Measures what the runner costs beyond starting a process. The baseline spawns and reaps the
// child by hand; the other two benchmarks build one tool before the loop and start the same child
// through it once per iteration, first bare, then with input and extra variables. A start that
// fails ends its benchmark with an error.
extern char** environ;

namespace {

constexpr const char* kChild = "/bin/true";

void DirectSpawnWaitpid(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(kChild), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, kChild, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status;
        // Reaps the child as well as waiting for it; without this, each iteration would leave a
        // zombie behind.
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
// Wall-clock time is used because the parent mostly sleeps while the child runs, which its own CPU
// time would not show.
BENCHMARK(DirectSpawnWaitpid)->UseRealTime();

void RunnerExecute(benchmark::State& state) {
    auto tool = ostra::external::NewBaseTool("true", "true");
    tool->SetBinaryPath(kChild);
    auto& ctx = ostra::external::RootContext();
    for (auto _ : state) {
        auto r = tool->Execute(ctx, {});
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(RunnerExecute)->UseRealTime();

// The same with standard input and an environment overlay, as the restic operations run.
void RunnerExecuteWithInputAndEnv(benchmark::State& state) {
    auto tool = ostra::external::NewBaseTool("true", "true");
    tool->SetBinaryPath(kChild);
    ostra::external::ExecOptions options;
    options.input = "apiVersion: v1\nkind: ConfigMap\n";
    options.env = {{"RESTIC_REPOSITORY", "/tmp/repo"}, {"RESTIC_PASSWORD", "pw"}};
    auto& ctx = ostra::external::RootContext();
    for (auto _ : state) {
        auto r = tool->Run(ctx, {}, options);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(RunnerExecuteWithInputAndEnv)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
