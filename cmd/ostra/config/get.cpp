#include "cmd/ostra/completion.hpp"
#include "cmd/ostra/config/config.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::config {
namespace {

bool checkMode = false;
std::string outputFlag;

Result<void> runGet(cli::Command&, const std::vector<std::string>& args) {
    const std::string& path = args[0];
    // The project the pre-run resolved, as config set and secret get find it: a get that
    // read elsewhere than set writes would answer for another project.
    OutputFormat format = OSTRA_TRY(beginOutput(outputFlag));
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    return reportValue(storeFor(env).Get(path), checkMode, path, kConfigNames, format);
}

}  // namespace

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

CommandPtr newGetCommand() {
    auto cmd =
        makeCommand("get <path>", "Get a configuration value",
                    "Get a configuration value from config.yaml using a dot-notation path.\n\n"
                    "Examples:\n"
                    "  ostra config get cluster.name\n"
                    "  ostra config get apps.myapp.replicas\n"
                    "  ostra config get services[0].name\n"
                    "  ostra config get cluster -o yaml      # a subtree as YAML\n"
                    "  ostra config get cluster.nodes -o json",
                    cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&checkMode, "check", 0, false, "exit 1 if key doesn't exist (no output)");
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    addOutputFlag(*cmd, &outputFlag);
    cmd->Run = runGet;
    cmd->CompleteArgs = completeDotPaths(Document::Config);
    return cmd;
}

}  // namespace ostra::cmd::config
