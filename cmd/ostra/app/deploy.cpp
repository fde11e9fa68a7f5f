// ostra app deploy

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

bool deployForce = false;
bool deployDryRun = false;

}  // namespace

CommandPtr newDeployCommand() {
    auto cmd = makeCommand(
        "deploy <name>", "Deploy an application to the cluster",
        "Deploy an application to the Kubernetes cluster.\n\n"
        "This processes the app templates with current configuration and\n"
        "deploys them using kubectl and kustomize.\n\n"
        "Examples:\n"
        "  ostra app deploy nextcloud\n"
        "  ostra app deploy postgresql --force\n"
        "  ostra app deploy myapp --dry-run",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&deployForce, "force", 0, false, "force deployment (replace existing resources)");
    cmd->Flags().BoolVar(&deployDryRun, "dry-run", 0, false,
                         "show what would be deployed without making changes");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
