/*
 * Turns a signal number into the text shown for it, from a fixed table with a numbered fallback.
 */
#include "internal/base/signal.hpp"

#include <array>
#include <string_view>

namespace ostra::base {

std::string SignalText(int sig) {
    // The position is the Linux signal number, so 9 gives "killed" and 15 "terminated"; an entry
    // added or dropped in the middle would shift those after it. Index 0 is a filler, as no signal
    // has that number.
    static constexpr std::array<std::string_view, 32> kNames = {
        "",
        "hangup",
        "interrupt",
        "quit",
        "illegal instruction",
        "trace/breakpoint trap",
        "aborted",
        "bus error",
        "floating point exception",
        "killed",
        "user defined signal 1",
        "segmentation fault",
        "user defined signal 2",
        "broken pipe",
        "alarm clock",
        "terminated",
        "stack fault",
        "child exited",
        "continued",
        "stopped (signal)",
        "stopped",
        "stopped (tty input)",
        "stopped (tty output)",
        "urgent I/O condition",
        "CPU time limit exceeded",
        "file size limit exceeded",
        "virtual timer expired",
        "profiling timer expired",
        "window changed",
        "I/O possible",
        "power failure",
        "bad system call",
    };
    // Zero and negative numbers miss the table too: 0 gives "signal 0".
    if (sig > 0 && static_cast<size_t>(sig) < kNames.size()) return std::string(kNames[sig]);
    return "signal " + std::to_string(sig);
}

}  // namespace ostra::base
