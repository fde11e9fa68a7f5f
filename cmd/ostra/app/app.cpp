// The application command group.

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/completion.hpp"

namespace ostra::cmd {

// Builds the app command group and then walks its sub-commands once to attach name completion,
// picking the source by the name each one reports. fetch and add complete from
// AppNames::Available, list gets nothing, and the others complete from AppNames::Project, which a
// newly added sub-command also gets unless it is named here.
CommandPtr NewAppCommand() {
    auto group = makeGroup(
        "app", "Manage Ostra Zirer applications",
        "Manage applications in your Ostra Zirer cluster.\n\n"
        "Applications are deployed as Kubernetes workloads with associated configuration,\n"
        "secrets, and persistent storage as needed.",
        newListCommand(), newFetchCommand(), newAddCommand(), newDeployCommand(),
        newDeleteCommand(), newBackupCommand(), newRestoreCommand(), newDoctorCommand());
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
