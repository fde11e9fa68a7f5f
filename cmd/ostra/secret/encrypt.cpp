/*
 * Switches secrets.yaml between plain text and its encrypted form. Both actions resolve the
 * project, then give RewriteSecrets a callback that leaves the values alone and changes only the
 * optional seal: filling it encrypts the file, clearing it returns it to plain text. Once the
 * rewrite has succeeded, git's treatment of the file is switched to match. Encrypting also writes
 * the sops configuration, for the same recipients.
 */
#include "cmd/ostra/secret/secret.hpp"
#include "internal/output/output.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::cmd::secret {
namespace {

// The separator is added only once out holds text, so "a" and "b" give "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The recipients named, or those of the identities found.
Result<std::vector<std::string>> chooseRecipients(const std::vector<std::string>& named) {
    std::vector<std::string> out;
    for (const auto& r : named) {
        // The first recipient that CheckRecipient rejects ends the command, before secrets.yaml is
        // touched. Accepted ones keep their order, duplicates included.
        if (auto ok = secrets::CheckRecipient(r); !ok) return std::unexpected(ok.error());
        out.push_back(r);
    }
    // Named recipients replace those of the identities found, they are not merged with them: one
    // --recipient is enough to skip the lookup.
    if (!out.empty()) return out;
    secrets::Identities ids = OSTRA_TRY(secrets::FindIdentities());
    for (const auto& id : ids.keys) out.push_back(id.recipient);
    if (out.empty()) {
        return fail("no age identity found (looked in: " + joined(ids.tried) +
                    "): run 'ostra secret keygen' first, or name the recipients with --recipient");
    }
    return out;
}

struct EncryptOptions {
    // Filled by --recipient; when empty, the identities found decide.
    std::vector<std::string> recipients;
};

Result<void> runEncrypt(const EncryptOptions& o, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    // Settled before the rewrite starts, so that the seal, .sops.yaml and the success message all
    // use one list.
    std::vector<std::string> recipients = OSTRA_TRY(chooseRecipients(o.recipients));
    auto done = secretsStore(env).RewriteSecrets(
        [&](value::Value&, std::optional<secrets::Sealed>& sealed) -> Result<void> {
            // A seal already present means the file is encrypted. Refusing here keeps a second run
            // from replacing its recipients.
            if (sealed) {
                return fail("secrets.yaml is encrypted already (for " +
                            joined(sealed->Recipients()) +
                            "): change its recipients with 'ostra secret recipients add|remove'");
            }
            // OSTRA_TRY returns from the callback, not from runEncrypt: a failure to create the
            // seal comes back through done and gets the "encrypting secrets" prefix.
            sealed = OSTRA_TRY(secrets::Sealed::Create(recipients, "secrets.yaml"));
            return {};
        });
    if (!done) return failWrap(done.error(), "encrypting secrets");
    // Both steps wait for the rewrite: if it fails, .sops.yaml stays as it was and git is not told
    // to accept a file still in clear text.
    OSTRA_CHECK(writeSopsConfig(env, recipients));
    OSTRA_CHECK(allowInGit(env, true));
    output::Success("Encrypted secrets.yaml for " + joined(recipients));
    output::Info("secrets.yaml may now be committed, with .sops.yaml; sops edit works there too.");
    output::Warning("Back up your age key file: without it secrets.yaml cannot be read again");
    return {};
}

struct DecryptOptions {
    bool yes = false;
};

Result<void> runDecrypt(const DecryptOptions& o, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    // Tested before the store is opened, so a run without --yes changes nothing.
    if (!o.yes) {
        return fail(
            "this writes every secret in clear text into secrets.yaml: run it again with --yes to do so");
    }
    auto done = secretsStore(env).RewriteSecrets(
        [&](value::Value&, std::optional<secrets::Sealed>& sealed) -> Result<void> {
            if (!sealed) return fail("secrets.yaml is not encrypted");
            // With the seal gone, the store has nothing to encrypt with and writes the values as
            // plain text.
            sealed.reset();
            return {};
        });
    if (!done) return failWrap(done.error(), "decrypting secrets");
    OSTRA_CHECK(allowInGit(env, false));
    output::Success("secrets.yaml is plain text again and ignored by git again");
    // .gitignore does not apply to a file git already tracks.
    output::Warning(
        "If git tracks secrets.yaml, untrack it (git rm --cached secrets.yaml) before the next "
        "commit: it now holds the secrets in clear text");
    return {};
}

}  // namespace

CommandPtr newEncryptCommand() {
    auto cmd =
        makeCommand("encrypt", "Encrypt secrets.yaml at rest",
                    "Encrypt every value of secrets.yaml in place, in the format sops reads and\n"
                    "writes, for age recipients (by default those of the identities found), and\n"
                    "write .sops.yaml so that sops edit and sops updatekeys work in the project.\n"
                    "The keys stay readable, so the file may be committed and diffs still show\n"
                    "what changed. Every other command reads and writes it as before.\n\n"
                    "Examples:\n"
                    "  ostra secret keygen\n"
                    "  ostra secret encrypt\n"
                    "  ostra secret encrypt --recipient age1... --recipient age1...",
                    cli::ArgRule::None());
    // o refers to the value the action owns, so what the flag stores there is what runEncrypt
    // receives.
    auto& o = bindOptions<EncryptOptions>(*cmd, runEncrypt);
    cmd->Flags().StringArrayVar(&o.recipients, "recipient", 'r',
                                "an age `recipient` (age1...) to encrypt for; repeatable");
    // The action has no preview form, so the pre-run turns --dry-run away before runEncrypt
    // starts.
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

CommandPtr newDecryptCommand() {
    auto cmd = makeCommand(
        "decrypt", "Turn an encrypted secrets.yaml back into plain text",
        "Decrypt secrets.yaml back into a plain YAML file (keeping its permissions) that git ignores\n"
        "again. Asks for --yes, since every secret is then stored in clear text.",
        cli::ArgRule::None());
    auto& o = bindOptions<DecryptOptions>(*cmd, runDecrypt);
    cmd->Flags().BoolVar(&o.yes, "yes", 'y', false, "write the secrets in clear text");
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd::secret
