// ostra cluster services deploy, and the services logic `ostra setup services` shares.

#include "cmd/ostra/cluster/services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cmd/ostra/cluster/cluster.hpp"
#include "internal/config/template.hpp"
#include "internal/external/childenv.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/fsutil/walk.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::cluster {
namespace {

using fsutil::JoinPath;

// Installation order; only these are ever installed.
const char* const kKnownServices[] = {
    "metallb",
    "longhorn",
    "traefik",
    "coredns",
    "cert-manager",
    "externaldns",
    "kubernetes-dashboard",
    "nfs",
    "docker-registry",
};

// One entry as readDir reports it. The steps below use isDir to tell service folders from loose
// files.
struct DirEntry {
    // The bare name; callers join it with the directory they read.
    std::string name;
    bool isDir = false;  // the entry itself, links not followed
};

// Entries of dir in ascending byte order of their names.
Result<std::vector<DirEntry>> readDir(const std::string& dir) {
    std::vector<DirEntry> entries;
    for (auto& name : OSTRA_TRY(fsutil::ReadDirNames(dir))) {
        struct stat st {};
        // lstat describes a link itself, so a link to a directory has isDir false and is handled
        // like a file. The same holds for an entry whose lstat fails.
        bool isDir = ::lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // The name is moved only here, after the path for lstat has been built from it.
        entries.push_back({std::move(name), isDir});
    }
    return entries;
}

// For the items a and b Joined gives "a, b" and Bracketed gives "[a b]"; with no items the results
// are an empty text and "[]".
std::string listText(const std::vector<std::string>& items, ServicesVariant::ListForm form) {
    const bool joined = form == ServicesVariant::ListForm::Joined;
    std::string text = joined ? "" : "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += joined ? ", " : " ";
        text += items[i];
    }
    return joined ? text : text + "]";
}

// root is the services tree being copied: a link in it may not lead out of it.
Result<void> copyFile(const std::string& root, const std::string& src, const std::string& dst) {
    // The content passes through memory and is written anew, so the source's permission bits are
    // not carried over.
    std::string data = OSTRA_TRY(fsutil::ReadFileInTree(root, src));
    return fsutil::WriteFile(dst, data, 0644);
}

// Directories 0755 and files 0644, whatever the template's bits; links may not lead out of
// root, the services tree being copied.
Result<void> copyDir(const std::string& root, const std::string& src, const std::string& dst) {
    fsutil::WalkPolicy policy;
    // The first number is the part of the template's bits that is kept, here none, and the second
    // is what is set instead; processTemplateDirectory uses {0777, 0} for the opposite effect. No
    // transform is set, so "{{" in these files is copied as it stands.
    policy.directories = {0, 0755};
    policy.files = {0, 0644};
    policy.linksInside = root;
    return fsutil::WalkTree(src, dst, policy);
}

// The two braces alone decide. A file without them never reaches the engine, and one that has them
// for another purpose is still handed to it.
bool isTemplate(std::string_view content) { return content.find("{{") != std::string_view::npos; }

// Handles one loose file of a service folder: copied when it holds no "{{", otherwise rendered.
// When rendering fails nothing is written to dst.
Result<void> processServiceFile(const std::string& root, const std::string& src,
                                const std::string& dst, const config::TemplateEngine& engine) {
    std::string content = OSTRA_TRY(fsutil::ReadFileInTree(root, src));
    if (!isTemplate(content)) return fsutil::WriteFile(dst, content, 0644);
    output::Info("  Compiling: " + src.substr(src.rfind('/') + 1));
    auto rendered = engine.Process(content);
    if (!rendered) return failWrap(rendered.error(), "processing template");
    // With mode 0644 a rendered install.sh is not executable; that does no harm, as
    // runServiceInstaller hands the script to bash as an argument.
    return fsutil::WriteFile(dst, *rendered, 0644);
}

// Every file with "{{" rendered, parents before children, the template's bits kept.
Result<void> processTemplateDirectory(const std::string& tree, const std::string& templateDir,
                                      const std::string& target,
                                      const config::TemplateEngine& engine) {
    // Clears what an earlier step may have put there. If a service folder holds both "kustomize"
    // and "kustomize.template", the first sorts ahead and is copied to this target, then removed
    // here in favour of the rendered tree.
    OSTRA_CHECK(fsutil::RemoveAll(target));
    fsutil::WalkPolicy policy;
    policy.directories = {0777, 0};
    policy.files = {0777, 0};
    policy.linksInside = tree;
    // The walk passes each file's content through this function, and returning without a change
    // leaves it as it was. The engine may be captured by reference because the walk ends before
    // this method returns.
    policy.transform = [&engine](const std::string& rel, std::string& content) -> Result<void> {
        if (!isTemplate(content)) return {};
        auto rendered = engine.Process(content);
        if (!rendered) return failWrap(rendered.error(), "processing template " + rel);
        content = std::move(*rendered);
        return {};
    };
    return fsutil::WalkTree(templateDir, target, policy);
}

// Sends each entry of one service folder down one of three ways: a rendered tree, a plain copy of
// a directory, or a single file. The directory dst must exist already.
Result<void> processServiceFiles(const std::string& tree, const std::string& src,
                                 const std::string& dst, const config::TemplateEngine& engine) {
    auto entries = OSTRA_TRY(readDir(src));
    for (const DirEntry& e : entries) {
        const std::string from = JoinPath(src, e.name);
        const std::string to = JoinPath(dst, e.name);
        // Tested ahead of the general directory case, which would copy the folder unrendered and
        // under its own name; the result is called "kustomize".
        if (e.name == "kustomize.template") {
            // Something of this name that is not a directory, a link included, is left out of the
            // result.
            if (!e.isDir) continue;
            output::Info("  Compiling kustomize templates");
            OSTRA_CHECK(processTemplateDirectory(tree, from, JoinPath(dst, "kustomize"), engine));
        } else if (e.isDir) {
            // Other subdirectories are not rendered, so a template has to lie directly in the
            // service folder or inside kustomize.template.
            OSTRA_CHECK(copyDir(tree, from, to));
        } else {
            // Links arrive here as well, since readDir does not count them as directories; they
            // are read through the tree check of ReadFileInTree.
            OSTRA_CHECK(processServiceFile(tree, from, to, engine));
        }
    }
    return {};
}

// Copies the loose files at the top of the services tree without rendering them. Directories are
// left to processServiceDirectories, so together the two cover each entry once.
Result<void> copyRootServiceFiles(const std::string& src, const std::string& dst) {
    auto entries = OSTRA_TRY(readDir(src));
    for (const DirEntry& e : entries) {
        if (e.isDir) continue;
        output::Info("  Copying: " + e.name);
        OSTRA_CHECK(copyFile(src, JoinPath(src, e.name), JoinPath(dst, e.name)));
    }
    return {};
}

Result<void> processServiceDirectories(const std::string& src, const std::string& dst,
                                       const config::Manager& store) {
    auto entries = OSTRA_TRY(readDir(src));
    // One engine serves all the services. It is made before the first folder, so a failure here
    // leaves no service half written.
    auto engine = config::NewTemplateEngine(store);
    if (!engine) return failWrap(engine.error(), "creating template engine");
    for (const DirEntry& e : entries) {
        if (!e.isDir) continue;
        output::Info("Processing service: " + e.name);
        // Made first because processServiceFiles expects its destination to exist.
        OSTRA_CHECK(fsutil::MkdirAll(JoinPath(dst, e.name), 0755));
        // The root handed on is the whole services tree, not the single folder, so a link may lead
        // to a file of another service.
        if (auto r =
                processServiceFiles(src, JoinPath(src, e.name), JoinPath(dst, e.name), *engine);
            !r)
            return failWrap(r.error(), "processing service " + e.name);
    }
    return {};
}

// Gathers all the missing settings before it fails, so one message names them together; form only
// changes how that list is written.
Result<void> verifyServiceConfiguration(const config::Manager& store,
                                        ServicesVariant::ListForm form) {
    std::vector<std::string> missing;
    for (const char* path :
         {"cluster.name", "cloud.domain", "cluster.ipAddressPool", "operator.email"}) {
        // A setting that cannot be read counts as missing, just like an absent or nil one. An
        // empty text does not.
        auto found = store.Get(path);
        if (!found || found->IsNil()) missing.push_back(path);
    }
    if (!missing.empty())
        return fail("missing required configuration values: " + listText(missing, form));
    return {};
}

// A service is a folder directly in dir that holds an install.sh. The names come in the order of
// readDir, not in the order of installation.
Result<std::vector<std::string>> getAvailableServices(const std::string& dir) {
    auto entries = OSTRA_TRY(readDir(dir));
    std::vector<std::string> names;
    for (const DirEntry& e : entries) {
        if (e.isDir && fsutil::Exists(JoinPath(JoinPath(dir, e.name), "install.sh")))
            names.push_back(e.name);
    }
    return names;
}

// Rebuilds the project's copy of the services tree from the repository under OC_ROOT, rendering
// templates with the project's configuration. It runs the same way each time, so changes made by
// hand in the generated tree are lost, while an existing README.md beside it is kept.
Result<void> generateClusterServices(const environment::Environment& env,
                                     const config::Manager& store, ServicesVariant::ListForm form) {
    output::Info("Generating cluster services setup files...");
    // Checked before the source paths are built, as they all start from this directory.
    if (env.OCRoot().empty()) return fail("OC_ROOT not set");
    const std::string src = JoinPath(env.OCRoot(), "setup/cluster-services");
    const std::string setupDir = JoinPath(env.OstraCloudDir(), "setup");
    const std::string dst = JoinPath(setupDir, "cluster-services");
    struct stat st {};
    // Only a source that does not exist is reported here; another stat failure goes on and shows
    // up when the directory is read. errno has a meaning only because the call before it failed.
    if (::stat(src.c_str(), &st) != 0 && errno == ENOENT)
        return fail("cluster setup source directory not found: " + src);

    // This only prints: the old tree stays in place until InstallTree below.
    if (fsutil::Exists(dst)) output::Info("Force regeneration enabled, removing existing files...");
    if (auto r = fsutil::MkdirAll(setupDir, 0755); !r)
        return failWrap(r.error(), "creating setup directory");
    const std::string readme = JoinPath(setupDir, "README.md");
    const std::string sourceReadme = JoinPath(env.OCRoot(), "setup/README.md");
    // The README is copied only when the project has none, and a failed copy is just a warning,
    // since the services do not depend on it.
    if (!fsutil::Exists(readme) && fsutil::Exists(sourceReadme)) {
        if (auto r = copyFile(fsutil::DirName(sourceReadme), sourceReadme, readme); !r)
            output::Warning("Failed to copy README.md: " + r.error().message());
    }

    // Built beside the last generated tree and put in its place whole: a failure leaves the
    // old tree, never a part of the new one. The temporary tree is the owner's alone (0700):
    // rendered files hold configuration and secret values.
    auto lock = fsutil::DirectoryLock::Acquire(env.OstraCloudDir());
    // The lock is a local object held until the method returns, so it covers the cleaning, the
    // build and the swap. It must come before RemoveStaleTrees, which could otherwise meet the
    // unfinished tree of another run.
    if (!lock) return failWrap(lock.error(), "locking the project");
    fsutil::RemoveStaleTrees(setupDir);
    output::Info("Copying and compiling cluster setup files from repository...");
    // Set once the callback has begun. It later tells a failure of the build steps, which carry
    // their own wording, from a failure to create the temporary tree.
    bool made = false;
    // Everything in the callback writes to tmp; a step that wrote to dst would break the rule that
    // the old tree survives a failure.
    auto built = fsutil::BuildBeside(dst, [&](const std::string& tmp) -> Result<void> {
        made = true;
        if (auto r = copyRootServiceFiles(src, tmp); !r)
            return failWrap(r.error(), "copying root service files");
        if (auto r = processServiceDirectories(src, tmp, store); !r)
            return failWrap(r.error(), "processing service directories");
        return {};
    });
    // If made is still false the callback never ran, so the error is described as one of creating
    // the directory; otherwise it is passed on as it is.
    if (!built)
        return made ? std::unexpected(built.error())
                    : failWrap(built.error(), "creating destination directory");
    if (auto r = fsutil::InstallTree(*built, dst); !r)
        return failWrap(r.error(), "replacing existing setup directory");
    // Comes after the new tree is in place and only warns, so a missing setting such as
    // operator.email does not stop the generation.
    if (auto r = verifyServiceConfiguration(store, form); !r)
        output::Warning("Configuration verification warnings: " + r.error().message());

    output::Success("Cluster setup files copied and compiled");
    output::Info("Generated setup directory: " + dst);
    // Read from the generated tree, so the list shows what is there to install now; a folder
    // without install.sh is not named.
    auto services = getAvailableServices(dst);
    if (!services) return failWrap(services.error(), "listing available services");
    output::Info("Available services:");
    for (const std::string& name : *services) output::Info("  - " + name);
    return {};
}

Result<void> runServiceInstaller(external::Context& ctx, const std::string& setupDir,
                                 const std::string& name) {
    // bash is given the script as an argument, so install.sh needs no executable bit.
    auto bash = external::NewBaseTool("bash", "bash");
    bash->SetChildEnv(external::ProjectChildEnv());
    external::ExecOptions options;
    // The script name is relative, so bash finds it through this working directory, and relative
    // paths inside the script start from the service's own folder.
    options.dir = JoinPath(setupDir, name);
    if (auto r = bash->Run(ctx, {"install.sh"}, options); !r)
        return failWrap(r.error(), "install script failed");
    return {};
}

// Runs the install scripts of the generated tree one after another. It works only on what
// generateClusterServices left in the project and does not look at the repository.
Result<void> installClusterServices(external::Context& ctx, const environment::Environment& env,
                                    ServicesVariant::ListForm form) {
    const std::string dir = JoinPath(env.OstraCloudDir(), "setup/cluster-services");
    if (!fsutil::Exists(dir)) return fail("cluster services setup directory not found: " + dir);
    output::Info("Installing cluster services...");
    std::vector<std::string> services;
    // Goes through the fixed list and not the directory, because that list sets the order: metallb
    // comes before traefik although other names sort between them. A known service that is absent
    // is passed over in silence.
    for (const char* name : kKnownServices) {
        if (fsutil::Exists(JoinPath(JoinPath(dir, name), "install.sh"))) services.push_back(name);
    }
    // A service folder outside the install order is not installed: say so, by name.
    std::vector<std::string> skipped;
    // With the folders foo, metallb and traefik, services holds metallb and traefik, and foo is
    // left over as skipped.
    for (const std::string& name : OSTRA_TRY(getAvailableServices(dir))) {
        if (std::find(services.begin(), services.end(), name) == services.end())
            skipped.push_back(name);
    }
    if (!skipped.empty())
        output::Warning("Skipping services that are not in the install order: " +
                        listText(skipped, form));
    // Checked after the warning, so the user sees the names of skipped folders before this error.
    if (services.empty()) return fail("no installable services found");
    output::Info("Services to install: " + listText(services, form));

    int installed = 0, failed = 0;
    for (const std::string& name : services) {
        output::Info("\n--- Installing " + name + " ---");
        // A failed script does not stop the loop: the remaining services are still tried, and the
        // failure is counted for the summary.
        if (auto r = runServiceInstaller(ctx, dir, name); !r) {
            output::Error(name + " installation failed: " + r.error().message());
            ++failed;
        } else {
            output::Success(name + " installed successfully");
            ++installed;
        }
    }
    output::Info("\nInstallation Summary:");
    output::Success("Successfully installed: " + std::to_string(installed) + " services");
    // One failure is enough to make the whole command fail, but only after each service has had
    // its turn and both counts have been printed.
    if (failed > 0) {
        output::Warning("Failed to install: " + std::to_string(failed) + " services");
        return fail("some services failed to install");
    }
    output::Success("All cluster services installed successfully!");
    return {};
}

// Only success or failure matters here; the cluster information itself is dropped.
Result<void> checkKubectlConnectivity(external::Context& ctx, external::KubectlTool& kubectl) {
    if (auto r = kubectl.ClusterInfo(ctx); !r) return failWrap(r.error(), "cluster not accessible");
    return {};
}

// Gives getRequiredConfig the one-argument form in which runServicesFlow calls
// variant.clusterName.
Result<std::string> requiredClusterName(const config::Manager& store) {
    return getRequiredConfig(store, "cluster.name", "");
}

}  // namespace

// The flow behind each command bound by bindServicesFlow; the variant supplies the texts, the way
// to find the cluster name and the list form. The checks come first, then generation, then
// installation, so a missing tool, name or cluster ends the run before any file is changed.
Result<void> runServicesFlow(const ServicesVariant& variant, bool skipInstall) {
    output::Header(variant.header);
    external::Context ctx(external::RootContext());
    auto [env, tools] = OSTRA_TRY(requireProjectAndTool(ctx, "kubectl"));
    config::Manager store = projectStore(env);
    auto name = variant.clusterName(store);
    if (!name) return failWrap(name.error(), "cluster configuration is missing");
    output::Info("Cluster: " + *name);

    // Runs before skipInstall is looked at, so the cluster has to answer even when files are only
    // generated.
    if (auto r = checkKubectlConnectivity(ctx, tools->Kubectl()); !r)
        return failWrap(r.error(), "kubectl is not configured or cluster is not accessible");
    output::Success("Cluster is accessible");

    output::Info("\n=== Phase 1: Generating Service Configurations ===");
    if (auto r = generateClusterServices(env, store, variant.listForm); !r)
        return failWrap(r.error(), "generating service configurations");
    // Generation has already happened at this point, so skipping leaves a fresh tree for a later
    // deploy, which will generate it again before installing.
    if (skipInstall) {
        output::Info("Skipping cluster services installation (--skip-install specified)");
        output::Info("You can install them later with: ostra cluster services deploy");
    } else {
        output::Info("\n=== Phase 2: Installing Cluster Services ===");
        // An error returns from here, so the completion text and the next steps are printed only
        // when no installation failed.
        if (auto r = installClusterServices(ctx, env, variant.listForm); !r)
            return failWrap(r.error(), "installing cluster services");
    }

    output::Success(variant.completion);
    output::Info("");
    if (skipInstall) {
        output::Info("Next steps:");
        output::Info("  1. Ensure your cluster is running and kubectl is configured");
        output::Info("  2. Install services with: ostra cluster services deploy");
        output::Info("  3. Verify components are running correctly");
    } else {
        // Used only in the printed hint. A setting that is missing, unreadable or not text gives
        // the placeholder domain, and "lan.example" would give "dashboard.lan.example".
        auto internal = store.Get("cloud.internalDomain");
        std::string domain =
            internal && internal->IsString() ? internal->AsString() : "your-internal-domain";
        output::Info("Next steps:");
        output::Info("  1. Access the dashboard at: https://dashboard." + domain);
        output::Info("  2. Get the dashboard token with: ostra dashboard token");
        output::Info("");
        output::Info("To verify components, run:");
        output::Info("  - kubectl get pods -n cert-manager");
        output::Info("  - kubectl get pods -n externaldns");
        output::Info("  - kubectl get pods -n kubernetes-dashboard");
        output::Info("  - kubectl get clusterissuers");
    }
    // The last line belongs to some variants only; kDeployVariant turns it off.
    if (variant.closingSuccess) output::Success("Ostra Zirer setup completed!");
    return {};
}

namespace {

// Lives at namespace scope for the whole run of the program, which matters because
// bindServicesFlow keeps a reference to it.
const ServicesVariant kDeployVariant{"Cluster Services Deployment",
                                     "Cluster Services Deployment Complete!", requiredClusterName,
                                     ServicesVariant::ListForm::Bracketed, false};

}  // namespace

// Makes cmd run the shared flow with the given variant. The variant is captured by reference, not
// copied, so it must outlive the command; a temporary passed here would dangle by the time the
// command runs.
void bindServicesFlow(cli::Command& cmd, const ServicesVariant& variant) {
    struct FlowOptions {
        bool skipInstall = false;
    };
    // The outer o is the bound object that the flag below writes to; the o inside the lambda is
    // what the handler receives when the command runs, after the flags have been read.
    auto& o = bindOptions<FlowOptions>(
        cmd, [&variant](const FlowOptions& o, const std::vector<std::string>&) {
            return runServicesFlow(variant, o.skipInstall);
        });
    cmd.Flags().BoolVar(&o.skipInstall, "skip-install", 0, false,
                        "generate service configs but skip installation");
    // The flow replaces files and runs install scripts, and nothing in it can only preview that
    // work.
    cmd.DryRun = cli::DryRunRule::Refuses;
}

CommandPtr newServicesCommand() {
    auto group = makeCommand(
        "services", "Manage cluster services",
        "Deploy and manage essential cluster services.\n\n"
        "This command provides cluster service management including generation and deployment.\n\n"
        "Examples:\n"
        "  ostra cluster services deploy\n"
        "  ostra cluster services deploy --skip-install");
    auto deploy =
        makeCommand("deploy", "Deploy cluster services",
                    "Deploy essential cluster services like ingress, DNS, and monitoring.\n\n"
                    "This generates service configurations and installs core Kubernetes services\n"
                    "including MetalLB, Traefik, cert-manager, and others.\n\n"
                    "Examples:\n"
                    "  ostra cluster services deploy\n"
                    "  ostra cluster services deploy --skip-install");
    // Adds the handler, the --skip-install flag and the dry-run rule in one call. It must come
    // before the next line, which moves deploy into the group and leaves the local pointer
    // unusable.
    bindServicesFlow(*deploy, kDeployVariant);
    group->AddCommand(std::move(deploy));
    return group;
}

}  // namespace ostra::cmd::cluster
