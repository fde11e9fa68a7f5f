/*
 * Splits a command line into words, builds the demo tree around a fresh record, executes it with
 * both output streams captured, and returns result, output and record together.
 */
#pragma once
// Runs the demo tree in-process and collects what it printed and did.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/cli_framework/demo_tree.hpp"

namespace demo {

struct Outcome {
    bool ok = false;
    std::string error;  // message when !ok
    std::string out;    // standard output
    std::string err;    // standard error
    Record record;
};

// Splits on whitespace with no quoting, so an argument that is empty or holds a space needs the
// vector overload of run.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline Outcome run(const std::vector<std::string>& args,
                   void (*adjust)(ostra::cli::Command&, Record&) = nullptr) {
    Outcome o;
    auto root = makeTree(o.record);
    // Runs before capture starts, so adjust's own output is not collected.
    if (adjust) adjust(*root, o.record);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = ostra::cli::Execute(*root, args);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    o.ok = result.has_value();
    if (!o.ok) o.error = result.error().message();
    return o;
}

inline Outcome run(const std::string& line) { return run(words(line)); }

}  // namespace demo
