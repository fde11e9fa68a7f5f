// ostra app backup

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/script.hpp"

namespace ostra::cmd {
namespace {

bool backupAllApps = false;

constexpr app::AppScript kBackupWords{"backup", "backed up", "Backing Up Application",
                                      "Backing Up All Applications"};

Result<void> runAppBackup(cli::Command&, const std::vector<std::string>& args) {
    return app::runAppScript(kBackupWords, backupAllApps, args);
}

}  // namespace

CommandPtr newBackupCommand() {
    auto cmd = makeCommand(
        "backup <name>", "Backup application data",
        "Backup application data to the configured backup storage.\n\n"
        "This command backs up application databases and persistent volume data using restic\n"
        "and the existing backup infrastructure.\n\n"
        "Examples:\n"
        "  ostra app backup nextcloud\n"
        "  ostra app backup --all",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&backupAllApps, "all", 0, false, "backup all applications");
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runAppBackup;
    return cmd;
}

}  // namespace ostra::cmd
