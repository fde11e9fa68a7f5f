#pragma once
#include <string>
#include <string_view>

#include "cmd/ostra/commands.hpp"
#include "internal/config/manager.hpp"

namespace ostra::cmd::setup {

CommandPtr newScaffoldCommand(const PreRun& pre);
CommandPtr newClusterCommand();
CommandPtr newServicesCommand();

// A setting that must be a non-empty string: absent, null, empty and other kinds are errors.
Result<std::string> getConfigString(const config::Manager& store, std::string_view path);

}  // namespace ostra::cmd::setup
