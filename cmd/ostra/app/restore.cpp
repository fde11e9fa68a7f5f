// ostra app restore

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/script.hpp"

namespace ostra::cmd {
namespace {

bool restoreAllApps = false;
bool restoreForce = false;
std::string restoreSnapshot;

constexpr app::AppScript kRestoreWords{"restore", "restored", "Restoring Application",
                                       "Restoring All Applications"};

Result<void> runAppRestore(cli::Command&, const std::vector<std::string>& args) {
    return app::runAppScript(kRestoreWords, restoreAllApps, args,
                             {.confirm = !restoreForce, .snapshot = restoreSnapshot});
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
        "  ostra app restore --all\n"
        "  ostra app restore nextcloud --snapshot 4f2a9c1e --force",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&restoreAllApps, "all", 0, false, "restore all applications");
    cmd->Flags().BoolVar(&restoreForce, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().StringVar(&restoreSnapshot, "snapshot", 0, "",
                           "restic snapshot ID to restore (default: the latest of the app)");
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runAppRestore;
    return cmd;
}

}  // namespace ostra::cmd
