// ostra app add

#include <sys/stat.h>

#include <cerrno>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/apps/catalog.hpp"
#include "internal/apps/name.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

using fsutil::JoinPath;
using value::Value;

// The defaults under apps.<name>, written through the store so its lock covers the rewrite.
Result<void> addAppConfig(config::Manager& store, const std::string& appName,
                          const apps::App& app) {
    std::map<std::string, Value, std::less<>> settings;
    settings["enabled"] = Value::Bool(false);
    settings["image"] = Value::String(appName + ":latest");
    // Applied last, so the application's own values replace the two defaults: a Config with image
    // "nginx:1.27" wins over "<name>:latest", while enabled stays false unless Config sets it too.
    for (const auto& [key, v] : app.Config) settings[key] = v;
    auto encoded = yaml::Encode(Value::MakeMap(std::move(settings)));
    if (!encoded) return failWrap(encoded.error(), "marshaling config");
    // The whole mapping goes in as one YAML text under a single key, rather than one Set per
    // setting, so there is no sequence of writes to stop half way.
    if (auto r = store.Set("apps." + appName, *encoded); !r)
        return failWrap(r.error(), "setting config");
    return {};
}

// Joins names with single spaces inside brackets: {"redis", "postgresql"} becomes "[redis
// postgresql]", and an empty list "[]".
std::string bracketed(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
    return out + "]";
}

// Works in a fixed order: checks, lock, tree copy, then settings. The settings come last because
// their presence is what marks an add as finished. An uncached or already added application is
// reported as a warning and still returns success.
Result<void> runAdd(cli::Command&, const std::vector<std::string>& args) {
    // The command is registered with Exactly(1), so args[0] exists.
    const std::string& name = args[0];
    // Must come first, since the name becomes part of directory paths and of the key
    // "apps.<name>".
    OSTRA_CHECK(apps::ValidateAppName(name));
    output::Header("Adding Application");
    output::Info("App: " + name);

    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());

    apps::Catalog catalog = apps::NewCatalog(env.CacheDir());
    if (!catalog.IsAppCached(name)) {
        output::Warning("App '" + name + "' is not cached locally");
        output::Info("Run 'ostra app fetch " + name + "' first");
        return {};
    }

    std::string appDir = JoinPath(env.AppsDir(), name);
    // Taken before looking for the tree, so the check and the copy that depends on it happen under
    // the same lock.
    auto lock = OSTRA_TRY(app::lockAppTrees(env));
    // A tree without its settings is an add that was cut short after the copy: it is
    // completed below instead of being taken for a finished one.
    config::Manager store = config::NewManager(env.ConfigPath(), env.SecretsPath());
    // Remembered because it also decides below whether the copy is skipped.
    const bool treePresent = fsutil::Exists(appDir);
    if (treePresent) {
        auto settings = store.Get("apps." + name);
        // Only a successful read that yields nil lets the add resume. A failed read counts as
        // already present, so nothing is changed when the settings cannot be determined.
        if (!settings || !settings->IsNil()) {
            output::Warning("App '" + name + "' already exists in project");
            output::Info("App directory: " + appDir);
            return {};
        }
    }

    // An installation's own manifest describes its application; the catalogue knows the
    // rest.
    std::string cachedDir = JoinPath(JoinPath(env.CacheDir(), "apps"), name);
    // Read from the cached copy, not the project's, so a resumed add takes its defaults from the
    // same place as a fresh one.
    auto manifest = apps::ReadManifest(JoinPath(cachedDir, "manifest.yaml"));
    if (!manifest) return failWrap(manifest.error(), "reading app manifest");
    // Declared outside the branch because entry may point to it, and app refers to it until the
    // function returns.
    apps::App described;
    const apps::App* entry = nullptr;
    if (manifest->Install) {
        described = apps::AppFromManifest(name, *manifest);
        entry = &described;
    } else {
        auto found = catalog.FindApp(name);
        if (!found) return failWrap(found.error(), "getting app info");
        entry = *found;
    }
    const apps::App& app = *entry;
    output::Info("Description: " + app.Description);
    output::Info("Version: " + app.Version);

    if (!app.Requires.empty()) {
        output::Info("Dependencies: " + bracketed(app.Requires));
        // Dependencies are advisory: a missing one produces a warning and a hint, and the add goes
        // on without it.
        for (const std::string& dependency : app.Requires) {
            struct stat st {};
            if (::stat(JoinPath(env.AppsDir(), dependency).c_str(), &st) != 0 && errno == ENOENT) {
                output::Warning("Dependency '" + dependency + "' not found in project");
                output::Info("Consider adding it first: ostra app add " + dependency);
            } else {
                output::Success("Dependency '" + dependency + "' found");
            }
        }
    }

    // When resuming, the existing tree is left as it is and only the settings are added.
    if (!treePresent) {
        if (auto r = fsutil::CopyTree(cachedDir, appDir, fsutil::TreeModes::Fixed); !r) {
            return failWrap(r.error(), "copying app template");
        }
    }

    // A failure here does not fail the command. The tree stays without settings, which is the
    // state a later add recognises and completes.
    if (auto r = addAppConfig(store, name, app); !r) {
        output::Warning("Failed to add app configuration: " + r.error().message());
    } else {
        output::Success("Added default configuration to config.yaml");
    }

    output::Success("App '" + name + "' added to project");
    output::Info("");
    output::Info("App directory: " + appDir);
    output::Info("Next steps:");
    output::Info("  ostra config set apps." + name + ".enabled true");
    output::Info("  ostra app deploy " + name);
    return {};
}

}  // namespace

CommandPtr newAddCommand() {
    auto cmd = makeCommand("add <name>", "Add an application to the project",
                           "Add an application to the project with configuration.\n\n"
                           "This copies the cached application template to your project's apps/\n"
                           "directory and creates initial configuration.\n\n"
                           "Examples:\n"
                           "  ostra app add nextcloud\n"
                           "  ostra app add postgresql",
                           cli::ArgRule::Exactly(1));
    // runAdd has no dry-run path and writes both the tree and the configuration, so a dry run is
    // refused.
    cmd->DryRun = cli::DryRunRule::Refuses;
    cmd->Run = runAdd;
    return cmd;
}

}  // namespace ostra::cmd
