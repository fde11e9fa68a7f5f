#include <algorithm>

#include "cmd/ostra/secret/secret.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::cmd::secret {
namespace {

using Edit = std::function<Result<void>(secrets::Sealed&)>;

// Changes the sealing of an encrypted secrets.yaml; its values stay as they are.
Result<std::vector<std::string>> reseal(const environment::Environment& env, const Edit& edit) {
    std::vector<std::string> recipients;
    auto done = secretsStore(env).RewriteSecrets(
        [&](value::Value&, std::optional<secrets::Sealed>& sealed) -> Result<void> {
            if (!sealed)
                return fail("secrets.yaml is not encrypted: run 'ostra secret encrypt' first");
            OSTRA_CHECK(edit(*sealed));
            recipients = sealed->Recipients();
            return {};
        });
    if (!done) return std::unexpected(done.error());
    return recipients;
}

Result<void> runList(cli::Command&, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto text = fsutil::ReadFile(env.SecretsPath());
    if (!text) return failWrap(text.error(), "reading secrets");
    auto recipients = OSTRA_TRY(secrets::Recipients(*text));
    if (!recipients) return fail("secrets.yaml is not encrypted");
    std::string out;
    for (const auto& r : *recipients) out += r + "\n";
    output::Print(out);
    return {};
}

Result<void> runAdd(cli::Command&, const std::vector<std::string>& args) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto recipients = reseal(env, [&](secrets::Sealed& s) {
        std::vector<std::string> all = s.Recipients();
        for (const auto& r : args)
            if (std::find(all.begin(), all.end(), r) == all.end()) all.push_back(r);
        return s.SetRecipients(all);
    });
    if (!recipients) return failWrap(recipients.error(), "adding recipients");
    OSTRA_CHECK(writeSopsConfig(env, *recipients));
    output::Success("secrets.yaml is encrypted for " + std::to_string(recipients->size()) +
                    " recipient(s)");
    return {};
}

Result<void> runRemove(cli::Command&, const std::vector<std::string>& args) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto recipients = reseal(env, [&](secrets::Sealed& s) -> Result<void> {
        std::vector<std::string> all = s.Recipients();
        for (const auto& r : args) {
            auto it = std::find(all.begin(), all.end(), r);
            if (it == all.end()) return fail(r + " is not a recipient of secrets.yaml");
            all.erase(it);
        }
        if (all.empty())
            return fail(
                "secrets.yaml needs at least one recipient: to store it in clear text, use 'ostra secret decrypt --yes'");
        return s.SetRecipients(all);
    });
    if (!recipients) return failWrap(recipients.error(), "removing recipients");
    OSTRA_CHECK(writeSopsConfig(env, *recipients));
    output::Success("secrets.yaml is encrypted for " + std::to_string(recipients->size()) +
                    " recipient(s)");
    output::Warning(
        "A removed key still opens earlier copies of secrets.yaml (git history, backups): "
        "run 'ostra secret rotate', and change the secrets themselves if that key was lost");
    return {};
}

Result<void> runRotate(cli::Command&, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto recipients = reseal(env, [](secrets::Sealed& s) { return s.Rotate(); });
    if (!recipients) return failWrap(recipients.error(), "rotating the data key");
    output::Success("secrets.yaml has a new data key; every value was encrypted again");
    return {};
}

}  // namespace

CommandPtr newRecipientsCommand() {
    auto group = makeCommand(
        "recipients", "Manage the age recipients of secrets.yaml",
        "List, add or remove the age recipients whose keys can decrypt secrets.yaml.\n"
        "Adding or removing re-wraps the file's data key; the values stay as they are.\n\n"
        "Examples:\n"
        "  ostra secret recipients list\n"
        "  ostra secret recipients add age1...\n"
        "  ostra secret recipients remove age1...");
    auto list = makeCommand("list", "List the recipients of secrets.yaml",
                            "Print the age recipients of secrets.yaml, one a line (no key needed).",
                            cli::ArgRule::None());
    list->DryRun = cli::DryRunRule::ReadOnly;
    list->Run = runList;
    auto add =
        makeCommand("add <recipient>...", "Add age recipients to secrets.yaml",
                    "Wrap the data key of secrets.yaml for more age recipients, and name them\n"
                    "in .sops.yaml.");
    add->DryRun = cli::DryRunRule::Refuses;
    add->Run = [](cli::Command& c, const std::vector<std::string>& args) -> Result<void> {
        if (args.empty()) return fail("requires at least 1 arg(s), only received 0");
        return runAdd(c, args);
    };
    auto remove = makeCommand(
        "remove <recipient>...", "Remove age recipients from secrets.yaml",
        "Drop the data key's wrapping for these recipients, and from .sops.yaml.\n"
        "Run 'ostra secret rotate' afterwards: a removed key still opens earlier copies.");
    remove->DryRun = cli::DryRunRule::Refuses;
    remove->Run = [](cli::Command& c, const std::vector<std::string>& args) -> Result<void> {
        if (args.empty()) return fail("requires at least 1 arg(s), only received 0");
        return runRemove(c, args);
    };
    group->AddCommand(std::move(list));
    group->AddCommand(std::move(add));
    group->AddCommand(std::move(remove));
    return group;
}

CommandPtr newRotateCommand() {
    auto cmd = makeCommand(
        "rotate", "Give secrets.yaml a new data key",
        "Make a new data key for secrets.yaml, encrypt every value with it and wrap it\n"
        "for the same recipients.",
        cli::ArgRule::None());
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runRotate;
    return cmd;
}

}  // namespace ostra::cmd::secret
