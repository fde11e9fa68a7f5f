#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/config/config.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::config {
namespace {

struct GetOptions {
    bool check = false;
    std::string output;
};

// How a get command names its document in errors.
struct DocumentNames {
    const char* value;  // "getting <value> value"
    const char* file;   // "not found in <file> file"
};

// Prints a found value in its default text form (or as a document), or fails as a get command
// does (with --check, a missing value is an error reported only through the exit status).
Result<void> reportValue(const Result<value::Value>& found, bool check, const std::string& path,
                         DocumentNames names, OutputFormat format) {
    // The --check form answers only through the exit status.
    if (check && (!found || found->IsNil()))
        return failStatusOnly("key path '" + path + "' not found");
    if (!found) return failWrap(found.error(), std::string("getting ") + names.value + " value");
    if (found->IsNil()) {
        return fail("key path '" + path + "' not found in " + names.file + " file");
    }
    if (check) return {};
    if (format != OutputFormat::Text) return writeDocument(*found, format);
    std::string text = value::FormatDefault(*found);
    text += '\n';
    output::Print(text);
    return {};
}

Result<void> runGet(PreRun& pre, Document which, const GetOptions& o, const std::string& path) {
    // The project the pre-run resolved, as the set commands find it: a get that read
    // elsewhere than set writes would answer for another project.
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    ostra::config::Manager store = pre.Store(env);
    if (which == Document::Secrets)
        return reportValue(store.GetSecret(path), o.check, path, {"secret", "secrets"}, format);
    return reportValue(store.Get(path), o.check, path, {"config", "config"}, format);
}

}  // namespace

CommandPtr newValueGetCommand(PreRun& pre, Document which, std::string shortHelp,
                              std::string longHelp) {
    auto cmd = makeCommand("get <path>", std::move(shortHelp), std::move(longHelp),
                           cli::ArgRule::Exactly(1));
    auto& o = bindOptions<GetOptions>(
        *cmd, [&pre, which](const GetOptions& o, const std::vector<std::string>& args) {
            return runGet(pre, which, o, args[0]);
        });
    cmd->Flags().BoolVar(&o.check, "check", 0, false, "exit 1 if key doesn't exist (no output)");
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    addOutputFlag(*cmd, &o.output);
    cmd->CompleteArgs = completeDotPaths(which);
    return cmd;
}

CommandPtr newGetCommand(PreRun& pre) {
    return newValueGetCommand(
        pre, Document::Config, "Get a configuration value",
        "Get a configuration value from config.yaml using a dot-notation path.\n\n"
        "Examples:\n"
        "  ostra config get cluster.name\n"
        "  ostra config get apps.myapp.replicas\n"
        "  ostra config get services[0].name\n"
        "  ostra config get cluster -o yaml      # a subtree as YAML\n"
        "  ostra config get cluster.nodes -o json");
}

}  // namespace ostra::cmd::config
