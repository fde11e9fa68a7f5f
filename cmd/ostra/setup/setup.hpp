#pragma once
#include "cmd/ostra/commands.hpp"

namespace ostra::cmd::setup {

CommandPtr newScaffoldCommand();
CommandPtr newClusterCommand();
CommandPtr newServicesCommand();

}  // namespace ostra::cmd::setup
