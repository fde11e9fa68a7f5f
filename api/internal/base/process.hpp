#pragma once
// Child processes: an argument list (no shell), standard input from /dev/null, output
// discarded or captured, an optional time limit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/internal/base/error.hpp"

namespace central::process {

struct Options {
    bool capture = false;                              // stdout and stderr into Exit::output
    std::optional<std::chrono::milliseconds> timeout;  // killed when over it (needs capture)
    std::vector<std::string> env;                      // "NAME=value" entries over our environment
};

struct Exit {
    int code = 0;    // exit status, when it exited
    int signal = 0;  // the signal that ended it, else 0
    bool timedOut = false;
    std::string output;  // the first 64 KiB of what it wrote, when captured

    bool Success() const { return signal == 0 && code == 0 && !timedOut; }
    // Reads like "exit status 1" or "signal: killed".
    std::string Describe() const;
};

// Starts argv[0] (looked up on PATH unless it holds a slash) and waits for it. Errors are
// those of starting it: `exec: "sudo": executable file not found in $PATH`, or
// "fork/exec sudo: <step>: <reason>" for a spawn step the C library refused (the child is
// then not started).
Result<Exit> Run(const std::vector<std::string>& argv, const Options& options = {});

// The executable of that name on PATH; nullopt when there is none.
std::optional<std::string> LookPath(const std::string& name);

}  // namespace central::process
