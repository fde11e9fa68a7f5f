#include "cmd/ostra/config/config.hpp"
#include "cmd/ostra/secret/secret.hpp"

namespace ostra::cmd {

CommandPtr NewSecretCommand() {
    auto group = makeCommand(
        "secret", "Manage Ostra Zirer secrets",
        "Manage Ostra Zirer secrets stored in secrets.yaml.\n\n"
        "Secret values are stored as YAML and can be accessed using dot-notation paths.\n"
        "Secret values are typically not displayed in output for security reasons.\n\n"
        "Examples:\n"
        "  ostra secret get database.password\n"
        "  ostra secret set database.password mysecretpassword\n"
        "  ostra secret get apps.myapp.api_key");
    group->AddCommand(secret::newGetCommand());
    group->AddCommand(secret::newSetCommand());
    group->AddCommand(secret::newKeygenCommand());
    group->AddCommand(secret::newEncryptCommand());
    group->AddCommand(secret::newDecryptCommand());
    group->AddCommand(secret::newRecipientsCommand());
    group->AddCommand(secret::newRotateCommand());
    group->AddCommand(secret::newCheckCommand());
    return group;
}

}  // namespace ostra::cmd
