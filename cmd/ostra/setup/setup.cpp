/*
 * Puts the scaffold, cluster and services subcommands under one `ostra setup` group. No handler is
 * given for the group itself, so the work lies in the subcommands.
 */
#include "cmd/ostra/setup/setup.hpp"

namespace ostra::cmd {

CommandPtr NewSetupCommand(PreRun& pre) {
    return makeGroup("setup", "Set up Ostra Zirer infrastructure",
                     "Set up Ostra Zirer infrastructure components.\n\n"
                     "This command provides the setup workflow for initializing and configuring\n"
                     "your Ostra Zirer personal infrastructure.",
                     setup::newScaffoldCommand(pre), setup::newClusterCommand(),
                     setup::newServicesCommand());
}

}  // namespace ostra::cmd
