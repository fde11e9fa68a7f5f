// The root command, its global options and the pre-run that resolves the installation
// root and the project home before every action.

#include <cstdlib>
#include <optional>
#include <utility>

#include "cmd/ostra/commands.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

// The root's own flags.
struct GlobalOptions {
    std::string configDir;
    bool verbose = false;
    bool dryRun = false;
    bool noColor = false;
    std::string ocRoot;
    std::string ocHome;
};

// The layered configuration reader looks for "config" with any of its known extensions in
// the home, in this order, then the bare name, and parses what it finds as YAML.
Result<std::optional<config::Document>> readProjectConfig(const std::string& home) {
    static constexpr const char* extensions[] = {
        "json", "toml", "yaml",   "yml",    "properties", "props",
        "prop", "hcl",  "tfvars", "dotenv", "env",        "ini",
    };
    std::string found;
    for (const char* ext : extensions) {
        std::string candidate = fsutil::JoinPath(home, std::string("config.") + ext);
        if (fsutil::Exists(candidate) && !fsutil::IsDirectory(candidate)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) {
        std::string bare = fsutil::JoinPath(home, "config");
        if (!fsutil::Exists(bare) || fsutil::IsDirectory(bare)) return std::nullopt;
        found = bare;
    }
    auto text = fsutil::ReadFile(found);
    if (!text) return fail(text.error().message());
    auto document = yaml::Decode(*text);
    if (!document) return fail("While parsing config: " + document.error().message());
    if (!document->IsNil() && !document->IsMap() && !document->IsAnyMap()) {
        return fail(
            "While parsing config: yaml: unmarshal errors:\n  line 1: cannot unmarshal "
            "into map[string]interface {}");
    }
    return config::Document{std::move(found), std::move(*text), std::move(*document)};
}

// A home named relative to here, made absolute: the exported OC_HOME must mean the same to a
// child started in another directory.
Result<std::string> absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    auto cwd = fsutil::CurrentDirectory();
    if (!cwd) return failWrap(cwd.error(), "getting current directory");
    return fsutil::JoinPath(*cwd, path);
}

// Resolves the installation root and the project home before every action, exports them to
// the command and its children (OC_ROOT, OC_HOME), and reads the project's configuration.
Result<void> initializeConfig(const GlobalOptions& global, PreRun& pre, cli::Command& cmd) {
    // The one place that refuses: before anything is read, checked or changed.
    if (global.dryRun && cmd.DryRun != cli::DryRunRule::Honours &&
        cmd.DryRun != cli::DryRunRule::ReadOnly)
        return fail("--dry-run is not supported by '" + cmd.CommandPath() + "'");
    pre.dryRun = global.dryRun && cmd.DryRun == cli::DryRunRule::Honours;
    if (global.noColor) output::DisableColor();
    if (global.verbose) output::SetVerbose(true);

    environment::Environment env = environment::Environment::New();
    std::string& origin = pre.installationOrigin;
    if (!global.ocRoot.empty()) {
        env.SetOCRoot(global.ocRoot);
        origin = "--oc-root";
    } else if (!env.OCRoot().empty()) {
        origin = "OC_ROOT";
    } else if (std::string installed = environment::InstalledRoot(); !installed.empty()) {
        env.SetOCRoot(installed);
        origin = "installed with ostra";
    }

    if (!global.ocHome.empty() || !global.configDir.empty()) {
        env.SetOCHome(
            OSTRA_TRY(absolute(!global.ocHome.empty() ? global.ocHome : global.configDir)));
    } else {
        auto detected = environment::DetectOCHome();
        if (!detected)
            return failWrap(detected.error(), "failed to detect Ostra Zirer project directory");
        if (detected->empty()) {
            // No project: the installation ostra ships with (valid by construction) is still
            // the one in use, for app list and app fetch.
            if (origin == "installed with ostra") ::setenv("OC_ROOT", env.OCRoot().c_str(), 1);
            return {};
        }
        env.SetOCHome(*detected);
    }

    if (auto valid = env.Validate(); !valid)
        return failWrap(valid.error(), "environment validation failed");

    if (!env.OCHome().empty()) {
        auto read = readProjectConfig(env.OCHome());
        if (!read) return failWrap(read.error(), "error reading config file");
        pre.projectConfig = std::move(*read);
    }
    if (!env.OCRoot().empty()) ::setenv("OC_ROOT", env.OCRoot().c_str(), 1);
    if (!env.OCHome().empty()) ::setenv("OC_HOME", env.OCHome().c_str(), 1);
    return {};
}

}  // namespace

config::Manager PreRun::Store(const environment::Environment& env) {
    return config::NewManager(env.ConfigPath(), env.SecretsPath(),
                              std::exchange(projectConfig, std::nullopt));
}

CommandPtr newRootCommand() {
    auto root = makeCommand(
        "ostra", "Ostra Zirer - Personal cloud infrastructure management",
        "Ostra Zirer CLI provides comprehensive management of your personal cloud infrastructure\n"
        "built on Talos Linux and Kubernetes.\n\n"
        "This tool replaces the collection of ostra-* bash scripts with a single, unified CLI\n"
        "that provides better error handling, progress tracking, and cross-platform support.");
    root->Version = "0.1.0-dev";

    // Both live as long as the tree: the pre-run hook owns them, the commands refer to them.
    struct State {
        GlobalOptions global;
        PreRun pre;
    };
    auto state = std::make_shared<State>();
    root->PersistentPreRun = [state](cli::Command& cmd) {
        return initializeConfig(state->global, state->pre, cmd);
    };
    GlobalOptions& global = state->global;
    cli::FlagSet& flags = root->PersistentFlags();
    flags.StringVar(&global.configDir, "config-dir", 0, "",
                    "config directory (default: current directory)");
    flags.BoolVar(&global.verbose, "verbose", 'v', false, "enable verbose logging");
    flags.BoolVar(&global.dryRun, "dry-run", 0, false,
                  "show what would be done without making changes");
    flags.BoolVar(&global.noColor, "no-color", 0, false, "disable colored output");
    flags.StringVar(&global.ocRoot, "oc-root", 0, "", "Ostra Zirer installation directory");
    flags.StringVar(&global.ocHome, "oc-home", 0, "", "Ostra Zirer project directory");

    PreRun& pre = state->pre;
    root->AddCommand(NewSetupCommand(pre));
    root->AddCommand(NewAppCommand());
    root->AddCommand(NewClusterCommand());
    root->AddCommand(NewConfigCommand(pre));
    root->AddCommand(NewSecretCommand(pre));
    root->AddCommand(NewBackupCommand());
    root->AddCommand(NewDashboardCommand());
    root->AddCommand(NewTemplateCommand(pre));
    root->AddCommand(NewStatusCommand(pre));
    root->AddCommand(NewVersionCommand());
    return root;
}

CommandPtr makeCommand(std::string use, std::string shortHelp, std::string longHelp,
                       cli::ArgRule args) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->Use = std::move(use);
    cmd->Short = std::move(shortHelp);
    cmd->Long = std::move(longHelp);
    cmd->Args = args;
    return cmd;
}

}  // namespace ostra::cmd
