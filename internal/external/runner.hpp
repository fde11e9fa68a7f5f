#pragma once
// The one place where ostra starts a child process: posix_spawn with an argument vector (no
// shell), standard input from memory, standard output and error drained concurrently, a
// deadline, and cancellation through a Context. The child runs in its own process group so a
// kill reaches its own children too.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/external/context.hpp"

namespace ostra::external {

enum class OutputMode {
    Capture,      // standard output and error are collected in memory
    PassThrough,  // the child writes to our standard output and error as it goes
    CaptureStdout,  // standard output is collected; standard error goes to ours as it comes
};

struct ExecOptions {
    // Bytes for the child's standard input; empty gives it end of file at once.
    std::string_view input;
    // Variables set for the child on top of a copy of our environment; the last entry for a
    // name wins. Our own environment is never changed.
    std::vector<std::pair<std::string, std::string>> env;
    // Working directory of the child; empty: ours.
    std::string dir;
    OutputMode output = OutputMode::Capture;
};

struct RunOutcome {
    std::string out;
    std::string err;
    // Empty on success (exit status 0). Otherwise how the run failed: "exit status 2",
    // "signal: killed", a start failure, or the context's error when it ended before start.
    std::string failure;
};

// Runs program (a path, or a bare name looked up on PATH) with args (argv[0] is program) and
// waits until it has ended and its output is drained. The run is killed when ctx is cancelled
// or when the earlier of ctx's deadline and limit passes.
RunOutcome RunProcess(Context& ctx, std::optional<Context::Clock::time_point> limit,
                      const std::string& program, const std::vector<std::string>& args,
                      const ExecOptions& options);

// The path of the first executable regular file called name in the directories of PATH, made
// absolute (an empty PATH entry means the current directory, as in a shell). A name holding a
// slash is checked as it is. Empty when there is none.
std::string LookPath(std::string_view name);

}  // namespace ostra::external
