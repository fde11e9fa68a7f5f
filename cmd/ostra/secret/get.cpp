#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/config/config.hpp"
#include "cmd/ostra/secret/secret.hpp"

namespace ostra::cmd::secret {
namespace {

bool checkMode = false;
std::string outputFlag;

Result<void> runGet(cli::Command&, const std::vector<std::string>& args) {
    const std::string& path = args[0];
    OutputFormat format = OSTRA_TRY(beginOutput(outputFlag));
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    return config::reportValue(config::storeFor(env).GetSecret(path), checkMode, path,
                               config::kSecretNames, format);
}

}  // namespace

CommandPtr newGetCommand() {
    auto cmd = makeCommand(
        "get <path>", "Get a secret value",
        "Get a secret value from secrets.yaml using a dot-notation path.\n\n"
        "For security reasons, secret values are displayed as-is. Be careful when using\n"
        "in scripts or logs that might be shared.\n\n"
        "Examples:\n"
        "  ostra secret get database.password\n"
        "  ostra secret get apps.myapp.api_key\n"
        "  ostra secret get certificates.tls.key",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&checkMode, "check", 0, false, "exit 1 if key doesn't exist (no output)");
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    addOutputFlag(*cmd, &outputFlag);
    cmd->Run = runGet;
    cmd->CompleteArgs = completeDotPaths(Document::Secrets);
    return cmd;
}

}  // namespace ostra::cmd::secret
