/*
 * Registers `ostra backup` with its --all flag and takes its handler from notAvailable().
 */
#include "cmd/ostra/util/util.hpp"

namespace ostra::cmd {
namespace {

// Lives at file level because the flag holds its address and parsing happens after
// NewBackupCommand has returned.
bool backupAll = true;

}  // namespace

CommandPtr NewBackupCommand() {
    auto cmd = makeCommand(
        "backup", "Backup Ostra Zirer system",
        "Backup the entire Ostra Zirer system including applications and data.\n\n"
        "This command performs a comprehensive backup of your Ostra Zirer system using restic,\n"
        "including OC_HOME directory and all application data.\n\n"
        "Examples:\n"
        "  ostra backup\n"
        "  ostra backup --all");
    cmd->Flags().BoolVar(&backupAll, "all", 0, true, "backup all applications");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
