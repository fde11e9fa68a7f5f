#include "cmd/ostra/setup/setup.hpp"

namespace ostra::cmd {
namespace setup {
namespace {

bool skipInstaller = false;
bool skipHardware = false;
bool skipInstall = false;

}  // namespace

CommandPtr newClusterCommand() {
    auto cmd = makeCommand(
        "cluster", "Set up Kubernetes cluster",
        "Set up the Kubernetes cluster infrastructure using Talos Linux.\n\n"
        "This command configures Talos Linux nodes and bootstraps the Kubernetes cluster.\n\n"
        "Examples:\n"
        "  ostra setup cluster\n"
        "  ostra setup cluster --skip-installer\n"
        "  ostra setup cluster --skip-hardware");
    cmd->Flags().BoolVar(&skipInstaller, "skip-installer", 0, false, "skip installer image generation");
    cmd->Flags().BoolVar(&skipHardware, "skip-hardware", 0, false, "skip node hardware detection");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newServicesCommand() {
    auto cmd = makeCommand(
        "services", "Set up cluster services",
        "Set up essential cluster services like ingress, DNS, and monitoring.\n\n"
        "This command generates service configurations and installs core Kubernetes services\n"
        "including MetalLB, Traefik, cert-manager, and others.\n\n"
        "Examples:\n"
        "  ostra setup services\n"
        "  ostra setup services --skip-install");
    cmd->Flags().BoolVar(&skipInstall, "skip-install", 0, false,
                         "generate service configs but skip installation");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace setup

CommandPtr NewSetupCommand() {
    auto group = makeCommand(
        "setup", "Set up Ostra Zirer infrastructure",
        "Set up Ostra Zirer infrastructure components.\n\n"
        "This command provides the setup workflow for initializing and configuring\n"
        "your Ostra Zirer personal infrastructure.");
    group->AddCommand(setup::newScaffoldCommand());
    group->AddCommand(setup::newClusterCommand());
    group->AddCommand(setup::newServicesCommand());
    return group;
}

}  // namespace ostra::cmd
