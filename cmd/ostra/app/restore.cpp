// ostra app restore

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

bool restoreAllApps = false;

}  // namespace

CommandPtr newRestoreCommand() {
    auto cmd = makeCommand(
        "restore <name>", "Restore application data",
        "Restore application data from the configured backup storage.\n\n"
        "This command restores application databases and persistent volume data using restic\n"
        "and the existing backup infrastructure.\n\n"
        "Examples:\n"
        "  ostra app restore nextcloud\n"
        "  ostra app restore --all",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&restoreAllApps, "all", 0, false, "restore all applications");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
