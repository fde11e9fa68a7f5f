// ostra app deploy

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/files.hpp"
#include "cmd/ostra/app/preview.hpp"
#include "cmd/ostra/config/check.hpp"
#include "internal/apps/catalog.hpp"
#include "internal/apps/name.hpp"
#include "internal/config/manager.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::cmd {
namespace {

using fsutil::JoinPath;

// Deploys one application in steps that each rely on the one before: check the request, render the
// templates into a private copy, put the secrets in the cluster, then apply the rendered copy.
// These options steer that path. diff and render leave it at the start for a preview, noValidate
// is handed to the configuration check, and dryRun goes all the way through but is passed on to
// the steps that would change the cluster.
struct DeployOptions {
    bool force = false;  // accepted, see newDeployCommand
    bool dryRun = false;
    bool noValidate = false;
    bool diff = false;
    bool render = false;
    bool exitCode = false;
};

// --diff and --render show a deploy instead of running it.
std::optional<Result<void>> previewInstead(const std::string& name, const DeployOptions& o) {
    // An empty optional tells runDeploy to carry on with a real deploy. Any value ends the
    // command, be it a usage error or the outcome of the preview.
    if (!o.diff && !o.render) {
        if (o.exitCode) return fail("--exit-code needs --diff");
        return std::nullopt;
    }
    if (o.diff && o.render) return fail("--diff and --render cannot be used together");
    if (o.dryRun) return fail("--dry-run cannot be used with --diff or --render");
    if (o.render && o.exitCode) return fail("--exit-code needs --diff");
    // The checks above leave exactly one of diff and render set, so not Diff can only mean Render
    // here.
    app::PreviewOptions options{o.diff ? app::Preview::Diff : app::Preview::Render, o.exitCode,
                                o.noValidate};
    return app::previewDeploy(name, options);
}

// Renders beside the last rendered copy and puts the new one in its place only when it is
// complete: no half-rendered copy is ever applied or left behind.
Result<void> processAppTemplates(const std::string& appDir, const std::string& processedDir,
                                 const config::Manager& configMgr) {
    // The render policy is built from *engine, so the engine has to stay alive until ReplaceTree
    // returns.
    auto engine = config::NewTemplateEngine(configMgr);
    if (!engine) return failWrap(engine.error(), "creating template engine");
    return fsutil::ReplaceTree(appDir, processedDir, app::renderPolicy(*engine));
}

// A dry run checks the secrets as a deploy does and creates nothing.
Result<void> deployAppSecrets(external::Context& ctx, const std::string& appName,
                              const std::string& appDir, const config::Manager& configMgr,
                              external::KubectlTool& kubectl, bool dryRun) {
    // Read ahead of the dry-run branch, so a failure to gather the values stops a dry run just as
    // it stops a deploy.
    auto data = OSTRA_TRY(app::RequiredSecretValues(appDir, configMgr));
    // An application that needs no secrets gets no Secret, and its namespace is not made here
    // either.
    if (data.empty()) return {};
    // For nextcloud this gives the Secret nextcloud-secrets in the namespace nextcloud. Renaming
    // it would break manifests that refer to the Secret by this name.
    const std::string secretName = appName + "-secrets";
    if (dryRun) {
        // Reports the number of keys only, as in "with 1 key" or "with 3 keys"; the values must
        // not reach the output.
        output::Info("Would deploy secrets: " + secretName + " with " +
                     std::to_string(data.size()) + (data.size() == 1 ? " key" : " keys"));
        return {};
    }
    output::Info("Deploying secrets...");
    // The kustomization makes the namespace only when it is applied, after the secret: on a
    // first deploy the secret would have nowhere to go.
    const std::string namespaceManifest =
        R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":")" + appName + "\"}}\n";
    // Applied and not created, so a later deploy that finds the namespace already there does not
    // fail on it. The name stands in the JSON text unescaped, so it must have passed
    // ValidateAppName before it gets here.
    if (auto made = kubectl.Apply(ctx, {namespaceManifest}, "", false); !made)
        return failWrap(made.error(), "creating namespace");
    if (auto created = kubectl.CreateSecret(ctx, secretName, appName, data); !created)
        return failWrap(created.error(), "creating secret");
    output::Success("Secrets deployed");
    return {};
}

// The parent of the rendered copies holds secret values: the owner's alone.
Result<void> privateProcessedRoot(const std::string& dir) {
    // The mode counts only for directories made by this call; one that already exists keeps its
    // own bits, which is why they are looked at next.
    OSTRA_CHECK(fsutil::MkdirAll(dir, 0700));
    struct stat st {};
    // The mask 0077 picks out the bits of group and others: 0755 leaves 0055 and leads to a chmod,
    // 0700 leaves 0 and needs none.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0077) != 0 &&
        ::chmod(dir.c_str(), 0700) != 0)
        return fail(fsutil::PathError("chmod", dir, errno));
    return {};
}

// Everything up to the enabled test only reads and checks. Rendering then writes to the local
// disk, and the cluster is touched last, secrets before workloads, so a failure in an early step
// leaves the later ones undone.
Result<void> runDeploy(const DeployOptions& o, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    // Comes first so that a preview prints none of the deploy's headings and conflicting flags
    // fail before any work.
    if (auto preview = previewInstead(name, o)) return *preview;
    OSTRA_CHECK(apps::ValidateAppName(name));
    output::Header("Deploying Application");
    output::Info("App: " + name);

    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    std::string appDir = JoinPath(env.AppsDir(), name);
    if (app::pathMissing(appDir))
        return fail("app '" + name + "' not found in project. Run 'ostra app add " + name +
                    "' first");
    OSTRA_CHECK(check::validateBeforeRun(env, o.noValidate));

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    if (auto ok = tools->CheckTools(ctx, {"kubectl"}); !ok)
        return failWrap(ok.error(), "required tools not available");

    config::Manager configMgr = config::NewManager(env.ConfigPath(), env.SecretsPath());
    auto enabled = configMgr.Get("apps." + name + ".enabled");
    // Only a real boolean true counts as enabled. A failed lookup or a nil value is reported as
    // "not configured"; false, or a string such as "true", is reported as "disabled". Both end the
    // command without an error and tell the operator which setting to change.
    if (!enabled || enabled->IsNil() || !enabled->IsBool() || !enabled->AsBool()) {
        bool configured = enabled && !enabled->IsNil();
        output::Warning("App '" + name + (configured ? "' is disabled" : "' is not configured"));
        output::Info("Run: ostra config set apps." + name + ".enabled true");
        return {};
    }

    output::Info("Processing templates...");
    std::string processedRoot = JoinPath(env.OstraCloudDir(), "processed");
    std::string processedDir = JoinPath(processedRoot, name);
    // Has to precede the rendering, so that the files are never written below a directory that
    // others can enter.
    if (auto made = privateProcessedRoot(processedRoot); !made)
        return failWrap(made.error(), "processing templates");
    {
        // Held for this block only: the trees cannot be changed by another holder of the lock
        // while they are rendered, and the slower cluster calls below run without it.
        auto lock = OSTRA_TRY(app::lockAppTrees(env));
        if (auto processed = processAppTemplates(appDir, processedDir, configMgr); !processed)
            return failWrap(processed.error(), "processing templates");
    }

    // Goes before the workloads, since the pods started by the next step may refer to the Secret
    // and could not start without it.
    if (auto secrets = deployAppSecrets(ctx, name, appDir, configMgr, tools->Kubectl(), o.dryRun);
        !secrets)
        return failWrap(secrets.error(), "deploying secrets");

    output::Info("Deploying to cluster...");
    // Applies the rendered copy and not appDir, whose files are still templates. A dry run gets
    // here too, having really rendered to processedDir; only the cluster's side is left unchanged.
    if (auto applied = tools->Kubectl().ApplyKustomize(ctx, processedDir, "", o.dryRun); !applied)
        return failWrap(applied.error(), "deploying with kubectl");

    if (o.dryRun)
        output::Success("Dry run completed - no changes made");
    else
        output::Success("App '" + name + "' deployed successfully");
    output::Info("");
    output::Info("Monitor deployment:");
    output::Info("  kubectl get pods -n " + name);
    output::Info("  kubectl logs -f deployment/" + name + " -n " + name);
    return {};
}

}  // namespace

CommandPtr newDeployCommand() {
    auto cmd = makeCommand(
        "deploy <name>", "Deploy an application to the cluster",
        "Deploy an application to the Kubernetes cluster.\n\n"
        "This processes the app templates with current configuration and\n"
        "deploys them using kubectl and kustomize.\n\n"
        "Examples:\n"
        "  ostra app deploy nextcloud\n"
        "  ostra app deploy postgresql --force\n"
        "  ostra app deploy myapp --dry-run\n"
        "  ostra app deploy myapp --diff --exit-code   # 0: no change, 2: changes, 1: failure\n"
        "  ostra app deploy myapp --render             # the objects, as kubectl kustomize builds them\n\n"
        "--diff renders as deploy does, changes nothing and runs kubectl diff on the result; the\n"
        "application's Secret goes to kubectl on standard input only and shows masked.",
        cli::ArgRule::Exactly(1));
    // Accepted for the operator's habits; every deploy replaces what it applies.
    auto& o = bindOptions<DeployOptions>(*cmd, runDeploy);
    cmd->Flags().BoolVar(&o.force, "force", 0, false,
                         "force deployment (replace existing resources)");
    cmd->Flags().BoolVar(&o.dryRun, "dry-run", 0, false,
                         "show what would be deployed without making changes");
    check::addNoValidateFlag(*cmd, &o.noValidate);
    cmd->Flags().BoolVar(&o.diff, "diff", 0, false,
                         "show what a deploy would change (kubectl diff), change nothing");
    cmd->Flags().BoolVar(&o.exitCode, "exit-code", 0, false,
                         "with --diff: exit 2 when something would change");
    cmd->Flags().BoolVar(&o.render, "render", 0, false,
                         "print the objects a deploy would apply, change nothing");
    // Its own --dry-run takes the place of the global one.
    cmd->DryRun = cli::DryRunRule::Honours;
    return cmd;
}

}  // namespace ostra::cmd
