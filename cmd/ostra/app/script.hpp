#pragma once
// backup and restore: twins that run the installation's script for one application or all.

#include <string>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::cmd::app {

// The words in which the two commands differ.
struct AppScript {
    const char* verb;            // "backup": the script's name and the messages
    const char* participle;      // "backed up"
    const char* headerOne;       // "Backing Up Application"
    const char* headerAll;       // "Backing Up All Applications"
};

// Runs OC_ROOT/bin/ostra-app-<verb> through bash with the application name (or "--all").
Result<void> runAppScript(const AppScript& words, bool all, const std::vector<std::string>& args);

}  // namespace ostra::cmd::app
