#pragma once
#include "cmd/ostra/commands.hpp"

namespace ostra::cmd::secret {

CommandPtr newGetCommand();
CommandPtr newSetCommand();

}  // namespace ostra::cmd::secret
