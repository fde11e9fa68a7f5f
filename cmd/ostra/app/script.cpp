/*
 * Runs the installation's script for a verb, on one application or on all of them, and reports how
 * it went. The work is a chain of checks, each ending the run with its own error: arguments,
 * project, installation, script, then the application's directory. Only after these, and after the
 * question when extras.confirm is set, is bash started. The words that differ between callers
 * arrive in AppScript, so the verb both picks the script and fills the messages.
 */
#include "cmd/ostra/app/script.hpp"

#include "cmd/ostra/app/confirm.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/apps/name.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/base.hpp"
#include "internal/external/childenv.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::app {

namespace {

// A restic snapshot ID (full or short hex) or "latest": nothing the script could take for an
// option of its own.
Result<void> validateSnapshot(const std::string& id) {
    // An empty ID and one of 65 characters are both refused. All letters pass, not just a to f,
    // because "latest" has to get through; a dash does not, so "--all" is refused.
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id)
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (!ok) return fail("invalid snapshot ID '" + id + "': letters and digits only, at most 64");
    return {};
}

}  // namespace

Result<void> runAppScript(const AppScript& words, bool all, const std::vector<std::string>& args,
                          const ScriptExtras& extras) {
    const std::string verb = words.verb;
    if (!all && args.empty()) return fail("app name required or use --all flag");
    // With all set, args is not looked at; otherwise only its first entry counts. The name is
    // validated before it becomes part of a path or an argument of the script.
    const std::string name = all ? "" : args[0];
    if (!all) OSTRA_CHECK(apps::ValidateAppName(name));
    if (!extras.snapshot.empty()) OSTRA_CHECK(validateSnapshot(extras.snapshot));
    if (all) {
        output::Header(words.headerAll);
    } else {
        output::Header(words.headerOne);
        output::Info("App: " + name);
    }

    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    if (env.OCRoot().empty()) return fail("OC_ROOT not set. Ostra Zirer installation not found");
    std::string script = fsutil::JoinPath(env.OCRoot(), "bin/ostra-app-" + verb);
    if (pathMissing(script)) return fail("app " + verb + " script not found at " + script);

    auto bash = external::NewBaseTool("bash", "bash");
    bash->SetChildEnv(external::ProjectChildEnv());
    // The script finds the installation and the project through these two; ours stay as
    // they are.
    external::ExecOptions options;
    options.env = {{"OC_ROOT", env.OCRoot()}, {"OC_HOME", env.OCHome()}};
    // Shown as it runs; its standard error is kept for the failure message as well.
    options.output = external::OutputMode::PassThrough;

    if (!all && pathMissing(fsutil::JoinPath(env.AppsDir(), name)))
        return fail("app '" + name + "' not found in project. Run 'ostra app add " + name +
                    "' first");

    if (extras.confirm) {
        const std::string what = all ? "every enabled application" : "app '" + name + "'";
        output::Warning("This will replace the data of " + what + " with its backup");
        output::Info("The application is scaled down while its data is put back.");
        output::Info("");
        bool confirmed =
            OSTRA_TRY(askConfirmation("Are you sure you want to restore " + what + "? (y/N): "));
        // Saying no is an ordinary outcome: the caller gets success, and the script has not been
        // started.
        if (!confirmed) {
            output::Info("Restore cancelled");
            return {};
        }
    }

    // With verb "restore", application "web" and snapshot "1a2b", bash is given
    // OC_ROOT/bin/ostra-app-restore web --snapshot 1a2b. Without a snapshot the option is left out
    // altogether.
    external::Args scriptArgs{script, all ? "--all" : name};
    if (!extras.snapshot.empty())
        scriptArgs.insert(scriptArgs.end(), {"--snapshot", extras.snapshot});
    output::Info("Running application " + verb + " script...");
    external::Context ctx(external::RootContext());
    if (auto ran = bash->Run(ctx, scriptArgs, options); !ran)
        return failWrap(ran.error(), "application " + verb + " failed");

    if (all)
        output::Success(std::string("All applications ") + words.participle + " successfully");
    else
        output::Success("Application '" + name + "' " + words.participle + " successfully");
    return {};
}

}  // namespace ostra::cmd::app
