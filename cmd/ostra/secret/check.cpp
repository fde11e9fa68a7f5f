/*
 * Checks the project's secrets.yaml without changing it: the action reads the raw text, lets
 * secrets::Check examine it, and turns the report into printed lines and an exit status.
 */
#include "cmd/ostra/secret/secret.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::cmd::secret {
namespace {

Result<void> runCheck(cli::Command&, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto text = fsutil::ReadFile(env.SecretsPath());
    if (!text) return failWrap(text.error(), "reading secrets");
    auto report = secrets::Check(*text, "secrets.yaml");
    if (!report) return failWrap(report.error(), "checking secrets");
    // A plain file ends here with this one message; the path and MAC findings below are looked at
    // only for an encrypted file.
    if (!report->encrypted)
        return fail("secrets.yaml is not encrypted: run 'ostra secret encrypt'");
    // Findings of all three kinds are gathered before the verdict, so one run shows them together:
    // two clear paths and a MAC mismatch print three lines. Empty text means the check passed.
    std::string out;
    for (const auto& p : report->clearPaths) out += "not encrypted: " + p + "\n";
    for (const auto& p : report->brokenPaths) out += "does not decrypt: " + p + "\n";
    if (!report->macMatches) out += "MAC mismatch: the file was changed outside ostra or sops\n";
    if (out.empty()) {
        output::Success("secrets.yaml is encrypted and its MAC matches");
        return {};
    }
    output::Print(out);
    // The findings are already printed, so this error only makes main exit with status 1, without
    // its failure report.
    return failStatusOnly("secrets.yaml failed the check");
}

}  // namespace

CommandPtr newCheckCommand() {
    auto cmd =
        makeCommand("check", "Check that secrets.yaml is encrypted and unaltered",
                    "Exit 1, printing the dot paths, when a value of secrets.yaml that should be\n"
                    "encrypted is in clear text or does not decrypt, or when the file's MAC does\n"
                    "not match its values; exit 0 otherwise.",
                    cli::ArgRule::None());
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    cmd->Run = runCheck;
    return cmd;
}

}  // namespace ostra::cmd::secret
