// ostra app add

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {

CommandPtr newAddCommand() {
    auto cmd = makeCommand(
        "add <name>", "Add an application to the project",
        "Add an application to the project with configuration.\n\n"
        "This copies the cached application template to your project's apps/\n"
        "directory and creates initial configuration.\n\n"
        "Examples:\n"
        "  ostra app add nextcloud\n"
        "  ostra app add postgresql",
        cli::ArgRule::Exactly(1));
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
