#pragma once
// backup and restore: twins that run the installation's script for one application or all.

#include <string>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::cmd::app {

// The words in which the two commands differ.
struct AppScript {
    const char* verb;        // "backup": the script's name and the messages
    const char* participle;  // "backed up"
    const char* headerOne;   // "Backing Up Application"
    const char* headerAll;   // "Backing Up All Applications"
};

// What restore adds to the common run.
struct ScriptExtras {
    // Ask first, as delete does, unless forced: restore replaces the application's data.
    bool confirm = false;
    // A snapshot to restore instead of the latest; handed on as "--snapshot ID".
    std::string snapshot;
};

// Runs OC_ROOT/bin/ostra-app-<verb> through bash with the application name (or "--all").
Result<void> runAppScript(const AppScript& words, bool all, const std::vector<std::string>& args,
                          const ScriptExtras& extras = {});

}  // namespace ostra::cmd::app
