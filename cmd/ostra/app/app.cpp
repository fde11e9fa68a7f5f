// The application command group.

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {

CommandPtr NewAppCommand() {
    auto group = makeCommand(
        "app", "Manage Ostra Zirer applications",
        "Manage applications in your Ostra Zirer cluster.\n\n"
        "Applications are deployed as Kubernetes workloads with associated configuration,\n"
        "secrets, and persistent storage as needed.");
    group->AddCommand(newListCommand());
    group->AddCommand(newFetchCommand());
    group->AddCommand(newAddCommand());
    group->AddCommand(newDeployCommand());
    group->AddCommand(newDeleteCommand());
    group->AddCommand(newBackupCommand());
    group->AddCommand(newRestoreCommand());
    group->AddCommand(newDoctorCommand());
    return group;
}

}  // namespace ostra::cmd
