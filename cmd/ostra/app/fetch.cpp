// ostra app fetch

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

bool fetchUpdate = false;

}  // namespace

CommandPtr newFetchCommand() {
    auto cmd = makeCommand(
        "fetch <name>", "Fetch an application template",
        "Fetch an app template from the Ostra Zirer repository to cache.\n\n"
        "This command copies an application template from OC_ROOT/apps to your \n"
        "project's cache directory (.ostracloud/cache/apps) for configuration and deployment.\n\n"
        "Examples:\n"
        "  ostra app fetch postgres\n"
        "  ostra app fetch immich\n"
        "  ostra app fetch redis --update",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&fetchUpdate, "update", 0, false,
                         "overwrite existing cached files without confirmation");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
