/*
 * Builds the `ostra dashboard` group and its `token` subcommand. The group is given no handler of
 * its own, just the child attached through AddCommand, and the token command takes its handler
 * from notAvailable().
 */
#include "cmd/ostra/util/util.hpp"

namespace ostra::cmd {

namespace util {

CommandPtr newDashboardTokenCommand() {
    auto cmd = makeCommand(
        "token", "Get dashboard access token",
        "Get an access token for the Kubernetes dashboard.\n\n"
        "This command retrieves the authentication token needed to access the Kubernetes "
        "dashboard.\n\n"
        "Examples:\n"
        "  ostra dashboard token");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace util

CommandPtr NewDashboardCommand() {
    auto group = makeCommand("dashboard", "Manage Kubernetes dashboard",
                             "Manage access to the Kubernetes dashboard.");
    group->AddCommand(util::newDashboardTokenCommand());
    return group;
}

}  // namespace ostra::cmd
