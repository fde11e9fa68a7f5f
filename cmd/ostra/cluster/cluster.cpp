// The cluster commands. Their actions come with cluster provisioning; the tree, help
// texts and flags are complete here.

#include "cmd/ostra/commands.hpp"

namespace ostra::cmd {
namespace {

bool servicesSkipInstall = false;

CommandPtr newConfigCommand() {
    auto group = makeCommand("config", "Manage cluster configuration",
                             "Generate and manage cluster configuration files.");
    auto generate = makeCommand(
        "generate", "Generate cluster configuration",
        "Generate Talos configuration files for the cluster.\n\n"
        "This command creates initial cluster secrets and configuration files using talosctl.\n\n"
        "Examples:\n"
        "  ostra cluster config generate");
    generate->Run = notAvailable();
    group->AddCommand(std::move(generate));
    return group;
}

CommandPtr newNodesCommand() {
    auto group = makeCommand("nodes", "Manage cluster nodes", "Manage Kubernetes cluster nodes.");
    auto list = makeCommand(
        "list", "List cluster nodes",
        "List and show status of cluster nodes.\n\n"
        "This command shows the status of both configured nodes and running cluster nodes.\n\n"
        "Examples:\n"
        "  ostra cluster nodes list");
    list->Run = notAvailable();
    auto boot = makeCommand(
        "boot", "Boot cluster nodes",
        "Boot and configure cluster nodes by downloading boot assets.\n\n"
        "This command downloads Talos boot assets including kernel, initramfs, and ISO images\n"
        "for PXE booting or USB creation.\n\n"
        "Examples:\n"
        "  ostra cluster nodes boot");
    boot->Run = notAvailable();
    group->AddCommand(std::move(list));
    group->AddCommand(std::move(boot));
    return group;
}

CommandPtr newServicesCommand() {
    auto group = makeCommand(
        "services", "Manage cluster services",
        "Deploy and manage essential cluster services.\n\n"
        "This command provides cluster service management including generation and deployment.\n\n"
        "Examples:\n"
        "  ostra cluster services deploy\n"
        "  ostra cluster services deploy --skip-install");
    auto deploy = makeCommand(
        "deploy", "Deploy cluster services",
        "Deploy essential cluster services like ingress, DNS, and monitoring.\n\n"
        "This generates service configurations and installs core Kubernetes services\n"
        "including MetalLB, Traefik, cert-manager, and others.\n\n"
        "Examples:\n"
        "  ostra cluster services deploy\n"
        "  ostra cluster services deploy --skip-install");
    deploy->Flags().BoolVar(&servicesSkipInstall, "skip-install", 0, false,
                            "generate service configs but skip installation");
    deploy->Run = notAvailable();
    group->AddCommand(std::move(deploy));
    return group;
}

}  // namespace

CommandPtr NewClusterCommand() {
    auto group = makeCommand(
        "cluster", "Manage Ostra Zirer cluster",
        "Manage the Kubernetes cluster infrastructure.\n\n"
        "This includes node management, configuration generation, and service deployment.");
    group->AddCommand(newConfigCommand());
    group->AddCommand(newNodesCommand());
    group->AddCommand(newServicesCommand());
    return group;
}

}  // namespace ostra::cmd
