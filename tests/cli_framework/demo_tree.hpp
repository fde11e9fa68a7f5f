#pragma once
// A small command tree shaped like the program's own, for the framework's tests.

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/command.hpp"

namespace demo {

// What the tree's hooks and actions saw; one instance per tree.
struct Record {
    std::vector<std::string> calls;  // "pre-run <path>", "run <path> a b"
    std::string configDir;
    bool verbose = false, dryRun = false, check = false, appVerbose = false, keep = false;
    bool all = true, deployDryRun = false;
    std::string search, format;
    int timeout = 0;
    bool failPreRun = false;
};

std::unique_ptr<ostra::cli::Command> makeTree(Record& record);

}  // namespace demo
