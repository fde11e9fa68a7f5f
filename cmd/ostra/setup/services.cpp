// ostra setup services: the cluster services logic, with the setup wording.

#include "cmd/ostra/cluster/services.hpp"
#include "cmd/ostra/setup/setup.hpp"

namespace ostra::cmd::setup {
namespace {

// Goes into kSetupVariant as a function, so the name is looked up when the flow calls it. An
// absent or empty cluster.name comes back as an error.
Result<std::string> clusterName(const config::Manager& store) {
    return getConfigString(store, "cluster.name");
}

// Kept at namespace scope so that it is still alive when the command runs, long after
// newServicesCommand has returned.
const cluster::ServicesVariant kSetupVariant{"Ostra Zirer Services Setup",
                                             "Ostra Zirer Services Setup Complete!", clusterName,
                                             cluster::ServicesVariant::ListForm::Joined, true};

}  // namespace

CommandPtr newServicesCommand() {
    auto cmd = makeCommand(
        "services", "Set up cluster services",
        "Set up essential cluster services like ingress, DNS, and monitoring.\n\n"
        "This command generates service configurations and installs core Kubernetes services\n"
        "including MetalLB, Traefik, cert-manager, and others.\n\n"
        "Examples:\n"
        "  ostra setup services\n"
        "  ostra setup services --skip-install");
    // No handler or flag is set in this function; the shared flow receives the command and the
    // variant.
    cluster::bindServicesFlow(*cmd, kSetupVariant);
    return cmd;
}

}  // namespace ostra::cmd::setup
