// The application command group.

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/completion.hpp"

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
    // Completion of application names, attached here so the commands' own files stay theirs.
    for (auto& sub : group->Commands()) {
        const std::string name = sub->Name();
        if (name == "fetch" || name == "add") {
            sub->CompleteArgs = completeAppNames(AppNames::Available);
        } else if (name != "list") {
            sub->CompleteArgs = completeAppNames(AppNames::Project);
        }
    }
    return group;
}

}  // namespace ostra::cmd
