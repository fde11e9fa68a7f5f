#include "cmd/ostra/setup/setup.hpp"

namespace ostra::cmd {

CommandPtr NewSetupCommand() {
    auto group =
        makeCommand("setup", "Set up Ostra Zirer infrastructure",
                    "Set up Ostra Zirer infrastructure components.\n\n"
                    "This command provides the setup workflow for initializing and configuring\n"
                    "your Ostra Zirer personal infrastructure.");
    group->AddCommand(setup::newScaffoldCommand());
    group->AddCommand(setup::newClusterCommand());
    group->AddCommand(setup::newServicesCommand());
    return group;
}

}  // namespace ostra::cmd
