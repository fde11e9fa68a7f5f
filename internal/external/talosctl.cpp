/*
 * Turns each cluster operation into a talosctl argument list and runs it as a child process. An
 * operation names its subcommand and says whether endpoints and nodes apply; run adds the stored
 * connection settings through Build and hands the list to the base class. The result then passes
 * through discard or keep, which put the operation's name on a failure. Setters change state that
 * later runs read, so they must be called before the operation they are meant for.
 */
#include "internal/external/talosctl.hpp"

namespace ostra::external {

TalosctlTool::TalosctlTool() : BaseTool("talosctl", "talosctl") {}

std::shared_ptr<TalosctlTool> NewTalosctlTool() { return std::make_shared<TalosctlTool>(); }

// Works on its own copy of args, so the caller's list stays as it was. A flag whose list is empty
// is left out altogether, even when the operation asks for it.
Args TalosctlTool::Build(Args args, bool withEndpoints, bool withNodes) const {
    if (withEndpoints && !endpoints_.empty()) {
        args.push_back("--endpoints");
        args.insert(args.end(), endpoints_.begin(), endpoints_.end());
    }
    if (withNodes && !nodes_.empty()) {
        args.push_back("--nodes");
        args.insert(args.end(), nodes_.begin(), nodes_.end());
    }
    // Goes in front of the subcommand: with talosconfig_ "t", {"bootstrap"} becomes
    // {"--talosconfig", "t", "bootstrap"}. No switch turns it off, so the gen commands get it too.
    if (!talosconfig_.empty()) args.insert(args.begin(), {"--talosconfig", talosconfig_});
    return args;
}

Result<std::string> TalosctlTool::run(Context& ctx, Args args, bool withEndpoints, bool withNodes) {
    // Options other than the directory keep their defaults: no input, and both output streams
    // captured.
    ExecOptions options;
    options.dir = dir_;
    return Run(ctx, Build(std::move(args), withEndpoints, withNodes), options);
}

namespace {

// For operations whose output the caller doesn't get: success carries no text.
Result<void> discard(Result<std::string> r, std::string_view context) {
    if (!r) return failWrap(r.error(), context);
    return {};
}

Result<std::string> keep(Result<std::string> r, std::string_view context) {
    if (!r) return failWrap(r.error(), context);
    return r;
}

}  // namespace

Result<void> TalosctlTool::GenerateSecrets(Context& ctx) {
    return discard(run(ctx, {"gen", "secrets"}, false, false), "generating secrets");
}

Result<void> TalosctlTool::GenerateConfig(Context& ctx, const std::string& clusterName,
                                          const std::string& clusterEndpoint,
                                          const std::string& outputDir) {
    return discard(
        run(ctx, {"gen", "config", clusterName, clusterEndpoint, "--output-dir", outputDir}, false,
            false),
        "generating config");
}

Result<void> TalosctlTool::GenerateConfigWithSecrets(Context& ctx, const std::string& clusterName,
                                                     const std::string& clusterEndpoint,
                                                     const std::string& secretsFile) {
    return discard(
        run(ctx, {"gen", "config", "--with-secrets", secretsFile, clusterName, clusterEndpoint},
            false, false),
        "generating config with secrets");
}

Result<void> TalosctlTool::ApplyConfig(Context& ctx, const std::string& configFile, bool insecure) {
    Args args{"apply-config"};
    if (insecure) args.push_back("--insecure");
    args.push_back("--file");
    args.push_back(configFile);
    return discard(run(ctx, std::move(args), true, true), "applying config");
}

Result<void> TalosctlTool::Bootstrap(Context& ctx) {
    return discard(run(ctx, {"bootstrap"}, true, true), "bootstrapping cluster");
}

Result<void> TalosctlTool::Kubeconfig(Context& ctx, const std::string& outputFile, bool force) {
    Args args{"kubeconfig"};
    // Without a file name the positional argument is omitted, not passed as an empty string.
    if (!outputFile.empty()) args.push_back(outputFile);
    if (force) args.push_back("--force");
    return discard(run(ctx, std::move(args), true, true), "getting kubeconfig");
}

Result<std::string> TalosctlTool::Health(Context& ctx) {
    // Nodes are held back here, so a list given to SetNodes has no effect on this check.
    return keep(run(ctx, {"health"}, true, false), "checking health");
}

Result<std::string> TalosctlTool::List(Context& ctx, const std::string& resource) {
    // The joined context is a temporary that lives until this statement ends, long enough for the
    // view keep receives.
    return keep(run(ctx, {"list", resource}, true, true), "listing " + resource);
}

Result<void> TalosctlTool::Patch(Context& ctx, const std::string& patchFile,
                                 const std::string& configType) {
    return discard(run(ctx, {"patch", configType, "--patch-file", patchFile}, true, true),
                   "patching config");
}

Result<void> TalosctlTool::Reboot(Context& ctx) {
    return discard(run(ctx, {"reboot"}, true, true), "rebooting nodes");
}

}  // namespace ostra::external
