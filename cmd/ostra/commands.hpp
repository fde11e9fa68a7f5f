#pragma once
// Constructors of the command groups attached to the root command.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/command.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd {

using CommandPtr = std::unique_ptr<cli::Command>;

// What the pre-run resolved before the action. newRootCommand makes one, the pre-run fills it,
// and the commands whose actions need it are built with it.
struct PreRun {
    // The global --dry-run. Only a command declared DryRunRule::Honours sees it set: the
    // pre-run refuses every other one that changes something.
    bool dryRun = false;
    // Where the installation root came from: "--oc-root", "OC_ROOT" or "installed with
    // ostra"; empty when there is none.
    std::string installationOrigin;
    // config.yaml as the pre-run read and decoded it, until a store takes it.
    std::optional<config::Document> projectConfig;

    // The store over the project's two documents. The first one made is given the pre-run's
    // read, which spares it reading and decoding config.yaml a second time.
    config::Manager Store(const environment::Environment& env);
};

CommandPtr newRootCommand();

CommandPtr NewSetupCommand(PreRun& pre);
CommandPtr NewAppCommand();
CommandPtr NewClusterCommand();
CommandPtr NewConfigCommand(PreRun& pre);
CommandPtr NewSecretCommand(PreRun& pre);
CommandPtr NewBackupCommand();
CommandPtr NewDashboardCommand();
CommandPtr NewTemplateCommand(PreRun& pre);
CommandPtr NewStatusCommand(PreRun& pre);
CommandPtr NewVersionCommand();

// A command from its table row; the action is added by the caller.
CommandPtr makeCommand(std::string use, std::string shortHelp, std::string longHelp,
                       cli::ArgRule args = cli::ArgRule::Any());

// A group with its sub-commands, in the order help lists them.
template <typename... Children>
CommandPtr makeGroup(std::string use, std::string shortHelp, std::string longHelp,
                     Children... children) {
    CommandPtr group = makeCommand(std::move(use), std::move(shortHelp), std::move(longHelp));
    (group->AddCommand(std::move(children)), ...);
    return group;
}

// A command's own options as one value, made with the command: its flags are bound to the
// value's fields, and run(options, args) becomes the command's action, which owns the value.
template <typename Options, typename Run>
Options& bindOptions(cli::Command& cmd, Run run) {
    auto options = std::make_shared<Options>();
    cmd.Run = [options, run = std::move(run)](cli::Command&, const std::vector<std::string>& args) {
        return run(std::as_const(*options), args);
    };
    return *options;
}

}  // namespace ostra::cmd
