/*
 * Assembles the config command group; the sub-commands are built first and handed to makeGroup,
 * which attaches them in argument order.
 */
#include "cmd/ostra/config/config.hpp"

namespace ostra::cmd {

// The get command's action keeps a reference to pre, so pre must outlive the returned group.
CommandPtr NewConfigCommand(PreRun& pre) {
    return makeGroup(
        "config", "Manage Ostra Zirer configuration",
        "Manage Ostra Zirer configuration stored in config.yaml.\n\n"
        "Configuration values are stored as YAML and can be accessed using dot-notation paths.\n\n"
        "Examples:\n"
        "  ostra config get cluster.name\n"
        "  ostra config set cluster.domain example.com\n"
        "  ostra config get apps.myapp.replicas\n"
        "  ostra config validate",
        config::newGetCommand(pre), config::newSetCommand(pre), config::newValidateCommand(),
        config::newSchemaCommand());
}

}  // namespace ostra::cmd
