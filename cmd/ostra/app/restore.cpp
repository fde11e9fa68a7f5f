// ostra app restore

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/script.hpp"

namespace ostra::cmd {
namespace {

bool restoreAllApps = false;

constexpr app::AppScript kRestoreWords{"restore",
                                       "restored",
                                       "Restoring Application",
                                       "Restoring All Applications"};

Result<void> runAppRestore(cli::Command&, const std::vector<std::string>& args) {
    return app::runAppScript(kRestoreWords, restoreAllApps, args);
}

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
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runAppRestore;
    return cmd;
}

}  // namespace ostra::cmd
