#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/config/config.hpp"
#include "cmd/ostra/secret/secret.hpp"

namespace ostra::cmd::secret {

CommandPtr newGetCommand(PreRun& pre) {
    return config::newValueGetCommand(
        pre, Document::Secrets, "Get a secret value",
        "Get a secret value from secrets.yaml using a dot-notation path.\n\n"
        "For security reasons, secret values are displayed as-is. Be careful when using\n"
        "in scripts or logs that might be shared.\n\n"
        "Examples:\n"
        "  ostra secret get database.password\n"
        "  ostra secret get apps.myapp.api_key\n"
        "  ostra secret get certificates.tls.key");
}

}  // namespace ostra::cmd::secret
