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

// A child's standard output is kept whole up to kMaxOutput bytes (more fails the run: a cut
// document must never pass for the whole one); of its standard error the last kErrorTail
// bytes are kept, for the failure message. What is shown as it comes and what is kept of
// standard error has its control characters replaced (line breaks, carriage returns and
// tabs stay), so a tool cannot drive the operator's terminal.
inline constexpr size_t kMaxOutput = size_t{64} << 20;
inline constexpr size_t kErrorTail = size_t{64} << 10;
inline constexpr std::chrono::milliseconds kExitGrace{1000};

enum class OutputMode {
    Capture,      // standard output and error are kept
    PassThrough,  // both are shown on ours as they come; standard error is kept as well
    // Standard output is kept; standard error is ours, written by the child itself: for our
    // own download helper, which draws its progress line on the terminal and cleans what a
    // peer says before it shows it.
    CaptureStdout,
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
    std::string out;  // empty when shown as it came
    // Its last kErrorTail bytes, after "(N bytes dropped) " when there was more.
    std::string err;
    // Empty on success (exit status 0). Otherwise how the run failed: "exit status 2",
    // "signal: killed", a start failure, or the context's error when it ended before start.
    std::string failure;
};

// Runs program (a path, or a bare name looked up on PATH) with args (argv[0] is program) and
// waits until it has ended and its output is drained. The run is killed when ctx is cancelled
// or when the earlier of ctx's deadline and limit passes. Once the child has exited, what is
// left of its process group (a background job holding the pipes) gets kExitGrace, then is
// killed.
RunOutcome RunProcess(Context& ctx, std::optional<Context::Clock::time_point> limit,
                      const std::string& program, const std::vector<std::string>& args,
                      const ExecOptions& options);

// The path of the first executable regular file called name in the directories of PATH, made
// absolute (an empty PATH entry means the current directory, as in a shell). A name holding a
// slash is checked as it is. Empty when there is none.
std::string LookPath(std::string_view name);

}  // namespace ostra::external
