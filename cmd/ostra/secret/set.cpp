#include "cmd/ostra/config/config.hpp"
#include "cmd/ostra/secret/secret.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::secret {
namespace {

Result<void> runSet(cli::Command&, const std::vector<std::string>& args) {
    const std::string& path = args[0];
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    const auto commit = inDryRun() ? ostra::config::Commit::DryRun : ostra::config::Commit::Write;
    if (auto set = config::storeFor(env).SetSecret(path, args[1], commit); !set) {
        return failWrap(set.error(), "setting secret value");
    }
    if (commit == ostra::config::Commit::DryRun)
        output::Info("Would set secret " + path);
    else
        output::Success("Set secret " + path);
    return {};
}

}  // namespace

CommandPtr newSetCommand() {
    auto cmd = makeCommand(
        "set <path> <value>", "Set a secret value",
        "Set a secret value in secrets.yaml using a dot-notation path.\n\n"
        "The value will be stored as-is in the secrets file. Be careful with sensitive data.\n\n"
        "Examples:\n"
        "  ostra secret set database.password mysecretpassword\n"
        "  ostra secret set apps.myapp.api_key abc123def456\n"
        "  ostra secret set certificates.tls.key \"-----BEGIN PRIVATE KEY-----...\"",
        cli::ArgRule::Exactly(2));
    cmd->DryRun = cli::DryRunRule::Honours;
    cmd->Run = runSet;
    return cmd;
}

}  // namespace ostra::cmd::secret
