// ostra app restore

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/script.hpp"

namespace ostra::cmd {
namespace {

// The wording passed to the shared script runner, with separate headings for one application and
// for all of them.
constexpr app::AppScript kRestoreWords{"restore", "restored", "Restoring Application",
                                       "Restoring All Applications"};

// Filled from the command's flags; snapshot stays empty unless the user names one, which the
// flag's help describes as the latest of the app.
struct RestoreOptions {
    bool all = false;
    bool force = false;
    std::string snapshot;
};

// Hands everything to runAppScript, with force turned round: --force set means confirm is false.
// Both the --all flag and the arguments are passed on as given, with no check here that exactly
// one of them names what to restore.
Result<void> runAppRestore(const RestoreOptions& o, const std::vector<std::string>& args) {
    return app::runAppScript(kRestoreWords, o.all, args,
                             {.confirm = !o.force, .snapshot = o.snapshot});
}

}  // namespace

// At most one argument is accepted instead of exactly one, because --all is used without a name.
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
    auto& o = bindOptions<RestoreOptions>(*cmd, runAppRestore);
    cmd->Flags().BoolVar(&o.all, "all", 0, false, "restore all applications");
    cmd->Flags().BoolVar(&o.force, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().StringVar(&o.snapshot, "snapshot", 0, "",
                           "restic snapshot ID to restore (default: the latest of the app)");
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd
