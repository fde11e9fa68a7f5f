#pragma once
// Constructors of the command groups attached to the root command.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/cli/command.hpp"
#include "internal/config/manager.hpp"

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

// Whether the global --dry-run is set. Only a command declared DryRunRule::Honours sees it
// set: the pre-run refuses every other one that changes something.
bool inDryRun();

// Where the pre-run's installation root came from: "--oc-root", "OC_ROOT" or "installed
// with ostra"; empty when there is none.
const std::string& installationOrigin();

// The project configuration as the pre-run read and decoded it, handed over once: given to
// the command's config::Manager, it spares reading and decoding the file a second time.
// Empty when the pre-run read none (or it was taken already).
std::optional<config::Document> takeProjectConfig();

}  // namespace ostra::cmd
