#pragma once
#include "cmd/ostra/commands.hpp"

namespace ostra::cmd::util {

CommandPtr newCompileCommand();
CommandPtr newDashboardTokenCommand();

}  // namespace ostra::cmd::util
