#include "cmd/ostra/secret/secret.hpp"
#include "cmd/ostra/config/config.hpp"

namespace ostra::cmd {

CommandPtr NewSecretCommand(PreRun& pre) {
    return makeGroup(
        "secret", "Manage Ostra Zirer secrets",
        "Manage Ostra Zirer secrets stored in secrets.yaml.\n\n"
        "Secret values are stored as YAML and can be accessed using dot-notation paths.\n"
        "Secret values are typically not displayed in output for security reasons.\n\n"
        "Examples:\n"
        "  ostra secret get database.password\n"
        "  ostra secret set database.password mysecretpassword\n"
        "  ostra secret get apps.myapp.api_key\n\n"
        "secrets.yaml can be kept encrypted at rest, in the format of sops with age keys, and\n"
        "then committed; every command reads and writes it as before:\n"
        "  ostra secret keygen     # a key in ~/.config/sops/age/keys.txt: back it up\n"
        "  ostra secret encrypt    # then commit secrets.yaml and .sops.yaml",
        secret::newGetCommand(pre), secret::newSetCommand(pre), secret::newKeygenCommand(),
        secret::newEncryptCommand(), secret::newDecryptCommand(), secret::newRecipientsCommand(),
        secret::newRotateCommand(), secret::newCheckCommand());
}

}  // namespace ostra::cmd
