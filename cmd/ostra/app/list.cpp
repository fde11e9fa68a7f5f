// ostra app list

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

std::string searchTerm;
bool listVerbose = false;
std::string listFormat = "table";

}  // namespace

CommandPtr newListCommand() {
    auto cmd = makeCommand(
        "list", "List available applications",
        "List all available Ostra Zirer apps with their metadata.\n\n"
        "This command shows applications from the Ostra Zirer installation directory.\n"
        "Apps are read from OC_ROOT/apps and filtered to show only installable ones.\n\n"
        "Examples:\n"
        "  ostra app list\n"
        "  ostra app list --search database\n"
        "  ostra app list --verbose");
    cmd->Flags().StringVar(&searchTerm, "search", 0, "", "search applications by name or description");
    cmd->Flags().BoolVar(&listVerbose, "verbose", 'v', false, "show additional metadata (icon, requires)");
    cmd->Flags().StringVar(&listFormat, "format", 0, "table", "output format: table, json, yaml");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace ostra::cmd
