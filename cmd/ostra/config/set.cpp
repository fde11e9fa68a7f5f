/*
 * Stores one value in the project's configuration under a dotted path. The command's closure hands
 * the pre-run state and both arguments to the action, which turns the dry-run flag into a commit
 * mode and passes everything to the store. The closure holds that state by reference, so it must
 * outlive the command.
 */
#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/config/config.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::config {
namespace {

// Both arguments are indexed without a size check: the Exactly(2) rule on the command guarantees
// them.
Result<void> runSet(PreRun& pre, const std::vector<std::string>& args) {
    const std::string& path = args[0];
    const std::string& text = args[1];
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    const auto commit = pre.dryRun ? ostra::config::Commit::DryRun : ostra::config::Commit::Write;
    // A dry run goes through Set as well, so an error it returns is reported in either mode.
    if (auto set = pre.Store(env).Set(path, text, commit); !set)
        return failWrap(set.error(), "setting config value");
    if (commit == ostra::config::Commit::DryRun)
        output::Info("Would set " + path + " = " + text);
    else
        output::Success("Set " + path + " = " + text);
    return {};
}

}  // namespace

CommandPtr newSetCommand(PreRun& pre) {
    auto cmd = makeCommand(
        "set <path> <value>", "Set a configuration value",
        "Set a configuration value in config.yaml using a dot-notation path.\n\n"
        "The value will be parsed as YAML, so you can set strings, numbers, booleans, or complex "
        "objects.\n\n"
        "Examples:\n"
        "  ostra config set cluster.name my-cluster\n"
        "  ostra config set cluster.replicas 3\n"
        "  ostra config set cluster.enabled true\n"
        "  ostra config set apps.myapp.image nginx:latest",
        cli::ArgRule::Exactly(2));
    cmd->DryRun = cli::DryRunRule::Honours;
    cmd->Run = [&pre](cli::Command&, const std::vector<std::string>& args) {
        return runSet(pre, args);
    };
    cmd->CompleteArgs = completeDotPaths(Document::Config);
    return cmd;
}

}  // namespace ostra::cmd::config
