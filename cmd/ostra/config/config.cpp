#include "cmd/ostra/config/config.hpp"

namespace ostra::cmd {

CommandPtr NewConfigCommand() {
    auto group = makeCommand(
        "config", "Manage Ostra Zirer configuration",
        "Manage Ostra Zirer configuration stored in config.yaml.\n\n"
        "Configuration values are stored as YAML and can be accessed using dot-notation paths.\n\n"
        "Examples:\n"
        "  ostra config get cluster.name\n"
        "  ostra config set cluster.domain example.com\n"
        "  ostra config get apps.myapp.replicas\n"
        "  ostra config validate");
    group->AddCommand(config::newGetCommand());
    group->AddCommand(config::newSetCommand());
    group->AddCommand(config::newValidateCommand());
    group->AddCommand(config::newSchemaCommand());
    return group;
}

}  // namespace ostra::cmd
