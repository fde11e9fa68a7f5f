// ostra app backup

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/script.hpp"

namespace ostra::cmd {
namespace {

// Sets up the backup command and leaves the work to the shared script runner: runAppBackup passes
// --all and the optional name to app::runAppScript along with these wordings.
constexpr app::AppScript kBackupWords{"backup", "backed up", "Backing Up Application",
                                      "Backing Up All Applications"};

struct BackupOptions {
    bool all = false;
};

// The argument rule only caps the names at one, so a call with neither name nor --all, or with
// both, reaches runAppScript as it is.
Result<void> runAppBackup(const BackupOptions& o, const std::vector<std::string>& args) {
    return app::runAppScript(kBackupWords, o.all, args);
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
    // The flag below writes through a pointer into these options, so o must stay a reference and
    // not become a copy.
    auto& o = bindOptions<BackupOptions>(*cmd, runAppBackup);
    cmd->Flags().BoolVar(&o.all, "all", 0, false, "backup all applications");
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd
