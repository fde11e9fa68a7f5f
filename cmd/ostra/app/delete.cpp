// ostra app delete

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/confirm.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/apps/name.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace {

// True to go on.
Result<bool> confirmDeletion(const std::string& name) {
    output::Warning("This will delete all resources for app '" + name + "'");
    output::Info("This includes:");
    output::Info("  - Kubernetes deployments, services, secrets, and other resources");
    output::Info("  - App namespace (if empty after deletion)");
    output::Info("  - Local configuration files in apps/" + name + "/");
    output::Info("");
    // Only y or yes goes on. An empty line counts as no, while input that ends before a line break
    // is an error and not a refusal.
    return app::askConfirmation("Are you sure you want to delete app '" + name + "'? (y/N): ");
}

// Runs in an order that keeps a failed delete repeatable: checks first, then the question, then
// the namespace, and the local directory last. A dry run takes the same path without the question,
// the wait and the removal.
Result<void> runAppDelete(const std::string& name, bool deleteForce, bool deleteDryRun) {
    // The name becomes both a namespace and a directory under AppsDir that is later removed with
    // its contents, so it is checked before either is used.
    OSTRA_CHECK(apps::ValidateAppName(name));
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    std::string appDir = fsutil::JoinPath(env.AppsDir(), name);
    // The local directory is a precondition: without it the command stops here, even if the
    // cluster still has a namespace of that name.
    if (app::pathMissing(appDir)) return fail("app directory 'apps/" + name + "' not found");

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    // Tested ahead of the question, so the operator is not asked to confirm a delete that cannot
    // start.
    if (auto ok = tools->CheckTools(ctx, {"kubectl"}); !ok)
        return failWrap(ok.error(), "required tools not available");
    auto& kubectl = tools->Kubectl();

    // Either flag skips the question: --force by request, --dry-run because nothing will be
    // removed.
    if (!deleteForce && !deleteDryRun) {
        bool confirmed = OSTRA_TRY(confirmDeletion(name));
        if (!confirmed) {
            // Declining is a normal outcome, so the command ends without an error and with nothing
            // touched.
            output::Info("Deletion cancelled");
            return {};
        }
    }

    output::Header((deleteDryRun ? "DRY RUN: Deleting app '" : "Deleting app '") + name + "'");
    output::Info("Deleting namespace and all remaining resources...");
    // The cluster goes before the local files. If this call fails, apps/<name> is still there and
    // the command can be run again; with the directory gone first, the check above would turn the
    // second run away.
    if (auto deleted = kubectl.DeleteNamespace(ctx, name, deleteDryRun); !deleted)
        return failWrap(deleted.error(), "failed to delete namespace");

    // After a dry run the namespace still exists, so a wait for it to vanish would only use up the
    // 60 seconds.
    if (!deleteDryRun) {
        output::Info("Waiting for namespace deletion to complete...");
        // A namespace still terminating after the wait is the cluster's to finish.
        (void)kubectl.WaitForNamespaceDeletion(ctx, name, "60s");
    }

    output::Info("Deleting local app configuration...");
    if (deleteDryRun) {
        output::Info("DRY RUN: Would delete directory 'apps/" + name + "/'");
    } else {
        if (auto removed = fsutil::RemoveAll(appDir); !removed)
            return failWrap(removed.error(), "failed to delete local configuration directory");
        output::Info("Deleted local configuration directory: apps/" + name + "/");
    }

    output::Success("App '" + name + "' deletion complete!");
    output::Info("");
    output::Info("Note: Dependency apps (if any) were not deleted.");
    output::Info(
        "If you want to delete dependencies, run ostra app delete for each dependency separately.");
    return {};
}

}  // namespace

CommandPtr newDeleteCommand() {
    auto cmd = makeCommand("delete <name>", "Delete an application from the cluster",
                           "Delete a Ostra Zirer app and all its resources.\n\n"
                           "This will delete:\n"
                           "  - App deployment, services, and other Kubernetes resources\n"
                           "  - App secrets from the app's namespace\n"
                           "  - App namespace (if empty after resource deletion)\n"
                           "  - Local app configuration files from apps/<app_name>\n\n"
                           "Examples:\n"
                           "  ostra app delete nextcloud\n"
                           "  ostra app delete nextcloud --force\n"
                           "  ostra app delete nextcloud --dry-run",
                           cli::ArgRule::Exactly(1));
    struct DeleteOptions {
        bool force = false;
        bool dryRun = false;
    };
    auto& o = bindOptions<DeleteOptions>(
        *cmd, [](const DeleteOptions& o, const std::vector<std::string>& args) {
            // args[0] is present because the argument rule demands exactly one name.
            return runAppDelete(args[0], o.force, o.dryRun);
        });
    cmd->Flags().BoolVar(&o.force, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().BoolVar(&o.dryRun, "dry-run", 0, false,
                         "show what would be deleted without actually deleting");
    // Its own --dry-run takes the place of the global one.
    cmd->DryRun = cli::DryRunRule::Honours;
    return cmd;
}

}  // namespace ostra::cmd
