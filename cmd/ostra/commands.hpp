#pragma once
// Constructors of the command groups attached to the root command.

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/command.hpp"

namespace ostra::cmd {

using CommandPtr = std::unique_ptr<cli::Command>;

CommandPtr newRootCommand();
Result<void> initializeConfig(cli::Command& cmd);

CommandPtr NewSetupCommand();
CommandPtr NewAppCommand();
CommandPtr NewClusterCommand();
CommandPtr NewConfigCommand();
CommandPtr NewSecretCommand();
CommandPtr NewBackupCommand();
CommandPtr NewDashboardCommand();
CommandPtr NewTemplateCommand();
CommandPtr NewStatusCommand();
CommandPtr NewVersionCommand();

// A command from its table row; the action is added by the caller.
CommandPtr makeCommand(std::string use, std::string shortHelp, std::string longHelp,
                       cli::ArgRule args = cli::ArgRule::Any());

// The action of a command whose behaviour this build does not have yet.
cli::Action notAvailable();

// The value of the root's persistent --oc-home flag.
const std::string& ocHomeFlag();

}  // namespace ostra::cmd
