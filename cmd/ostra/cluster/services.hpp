#pragma once
// Cluster services: generation of the services tree and installation in the fixed order.
// Written once; `ostra setup services` and `ostra cluster services deploy` differ only in
// what a ServicesVariant names.

#include <string>
#include <vector>

#include "internal/cli/command.hpp"
#include "internal/config/manager.hpp"
#include "internal/error/error.hpp"

namespace ostra::cmd::cluster {

struct ServicesVariant {
    // How a list of names reads in a message: "a, b" or Go's "[a b]".
    enum class ListForm { Joined, Bracketed };

    const char* header;
    const char* completion;
    Result<std::string> (*clusterName)(const config::Manager& store);
    ListForm listForm;
    bool closingSuccess;  // "Ostra Zirer setup completed!" after the hints
};

Result<void> runServicesFlow(const ServicesVariant& variant, bool skipInstall);

// Makes the flow in variant's words cmd's action, with the --skip-install flag and refused
// under --dry-run; variant outlives the command.
void bindServicesFlow(cli::Command& cmd, const ServicesVariant& variant);

}  // namespace ostra::cmd::cluster
