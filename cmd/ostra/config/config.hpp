#pragma once
#include "cmd/ostra/commands.hpp"
#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::config {

CommandPtr newGetCommand(PreRun& pre);
CommandPtr newSetCommand(PreRun& pre);
CommandPtr newValidateCommand();
CommandPtr newSchemaCommand();

// config get and secret get: the value at a dot path of one of the project's documents, in
// its default text form or as a document (-o), or only an exit status (--check).
CommandPtr newValueGetCommand(PreRun& pre, Document which, std::string shortHelp,
                              std::string longHelp);

}  // namespace ostra::cmd::config
