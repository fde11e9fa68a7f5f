// ostra app delete

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

bool deleteForce = false;
bool deleteDryRun = false;

}  // namespace

CommandPtr newDeleteCommand() {
    auto cmd = makeCommand(
        "delete <name>", "Delete an application from the cluster",
        "Delete a Ostra Zirer app and all its resources.\n\n"
        "This will delete:\n"
        "  - App deployment, services, and other Kubernetes resources\n"
        "  - App secrets from the app's namespace\n"
        "  - App namespace (if empty after resource deletion)\n"
        "  - Local app configuration files from apps/<app_name>\n\n"
        "Examples:\n"
        "  ostra app delete nextcloud\n"
        "  ostra app delete nextcloud --force\n"
        "  ostra app delete nextcloud --dry-run",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&deleteForce, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().BoolVar(&deleteDryRun, "dry-run", 0, false,
                         "show what would be deleted without actually deleting");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
