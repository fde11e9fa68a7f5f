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

std::string cfgDir;
bool verbose = false;
bool dryRun = false;
bool noColor = false;
std::string ocRoot;
std::string ocHome;
std::string ocRootOrigin;
// The pre-run's read of the project configuration, until the command takes it.
std::optional<config::Document> projectConfig;

// The layered configuration reader looks for "config" with any of its known extensions in
// the home, in this order, then the bare name, and parses what it finds as YAML.
Result<void> readProjectConfig(const std::string& home) {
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
        if (!fsutil::Exists(bare) || fsutil::IsDirectory(bare)) return {};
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
    projectConfig = config::Document{std::move(found), std::move(*text), std::move(*document)};
    return {};
}

// A home named relative to here, made absolute: the exported OC_HOME must mean the same to a
// child started in another directory.
Result<std::string> absolute(const std::string& path) {
    if (path.starts_with('/')) return path;
    auto cwd = fsutil::CurrentDirectory();
    if (!cwd) return failWrap(cwd.error(), "getting current directory");
    return fsutil::JoinPath(*cwd, path);
}

}  // namespace

bool inDryRun() { return dryRun; }
const std::string& installationOrigin() { return ocRootOrigin; }

std::optional<config::Document> takeProjectConfig() {
    return std::exchange(projectConfig, std::nullopt);
}

Result<void> initializeConfig(cli::Command& cmd) {
    // The one place that refuses: before anything is read, checked or changed.
    if (dryRun && cmd.DryRun != cli::DryRunRule::Honours && cmd.DryRun != cli::DryRunRule::ReadOnly)
        return fail("--dry-run is not supported by '" + cmd.CommandPath() + "'");
    if (noColor) output::DisableColor();
    if (verbose) output::SetVerbose(true);

    environment::Environment env = environment::Environment::New();
    if (!ocRoot.empty()) {
        env.SetOCRoot(ocRoot);
        ocRootOrigin = "--oc-root";
    } else if (!env.OCRoot().empty()) {
        ocRootOrigin = "OC_ROOT";
    } else if (std::string installed = environment::InstalledRoot(); !installed.empty()) {
        env.SetOCRoot(installed);
        ocRootOrigin = "installed with ostra";
    }

    if (!ocHome.empty() || !cfgDir.empty()) {
        env.SetOCHome(OSTRA_TRY(absolute(!ocHome.empty() ? ocHome : cfgDir)));
    } else {
        auto detected = environment::DetectOCHome();
        if (!detected)
            return failWrap(detected.error(), "failed to detect Ostra Zirer project directory");
        if (detected->empty()) {
            // No project: the installation ostra ships with (valid by construction) is still
            // the one in use, for app list and app fetch.
            if (ocRootOrigin == "installed with ostra")
                ::setenv("OC_ROOT", env.OCRoot().c_str(), 1);
            return {};
        }
        env.SetOCHome(*detected);
    }

    if (auto valid = env.Validate(); !valid)
        return failWrap(valid.error(), "environment validation failed");

    if (!env.OCHome().empty()) {
        if (auto read = readProjectConfig(env.OCHome()); !read) {
            return failWrap(read.error(), "error reading config file");
        }
    }
    if (!env.OCRoot().empty()) ::setenv("OC_ROOT", env.OCRoot().c_str(), 1);
    if (!env.OCHome().empty()) ::setenv("OC_HOME", env.OCHome().c_str(), 1);
    return {};
}

CommandPtr newRootCommand() {
    auto root = makeCommand(
        "ostra", "Ostra Zirer - Personal cloud infrastructure management",
        "Ostra Zirer CLI provides comprehensive management of your personal cloud infrastructure\n"
        "built on Talos Linux and Kubernetes.\n\n"
        "This tool replaces the collection of ostra-* bash scripts with a single, unified CLI\n"
        "that provides better error handling, progress tracking, and cross-platform support.");
    root->Version = "0.1.0-dev";
    root->PersistentPreRun = initializeConfig;

    cli::FlagSet& flags = root->PersistentFlags();
    flags.StringVar(&cfgDir, "config-dir", 0, "", "config directory (default: current directory)");
    flags.BoolVar(&verbose, "verbose", 'v', false, "enable verbose logging");
    flags.BoolVar(&dryRun, "dry-run", 0, false, "show what would be done without making changes");
    flags.BoolVar(&noColor, "no-color", 0, false, "disable colored output");
    flags.StringVar(&ocRoot, "oc-root", 0, "", "Ostra Zirer installation directory");
    flags.StringVar(&ocHome, "oc-home", 0, "", "Ostra Zirer project directory");

    root->AddCommand(NewSetupCommand());
    root->AddCommand(NewAppCommand());
    root->AddCommand(NewClusterCommand());
    root->AddCommand(NewConfigCommand());
    root->AddCommand(NewSecretCommand());
    root->AddCommand(NewBackupCommand());
    root->AddCommand(NewDashboardCommand());
    root->AddCommand(NewTemplateCommand());
    root->AddCommand(NewStatusCommand());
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

cli::Action notAvailable() {
    return [](cli::Command& cmd, const std::vector<std::string>&) -> Result<void> {
        return fail("'" + cmd.CommandPath() + "' is not available in this version of ostra yet");
    };
}

}  // namespace ostra::cmd
