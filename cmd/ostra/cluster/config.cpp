// ostra cluster config generate: the Talos secrets and machine configuration, made once.

#include <dirent.h>

#include <cerrno>

#include "cmd/ostra/cluster/cluster.hpp"
#include "cmd/ostra/cluster/configdiff.hpp"
#include "cmd/ostra/config/check.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::cluster {
namespace {

using fsutil::JoinPath;

// Whether dir holds any entry; a missing dir holds none.
Result<bool> hasEntries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // errno is read straight after the failed opendir, before another call can change it. Only
        // ENOENT means an empty result; a directory that exists but may not be read is an error,
        // since taking it for empty would let generation go ahead and replace it.
        if (errno == ENOENT) return false;
        return fail(fsutil::PathError("open", dir, errno));
    }
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // readdir also returns "." and "..", which even an empty directory has. The first other
        // name settles the answer, hidden files included.
        if (name != "." && name != "..") {
            any = true;
            break;
        }
    }
    ::closedir(d);
    return any;
}

// Both talosctl runs, inside dir.
Result<void> generateInto(external::Context& ctx, external::TalosctlTool& talosctl,
                          const std::string& dir, const std::string& name,
                          const std::string& endpoint) {
    // Must come before both runs: the second is given "secrets.yaml" as a bare name and finds the
    // file that the first one left in dir.
    talosctl.SetDir(dir);
    if (auto r = talosctl.GenerateSecrets(ctx); !r)
        return failWrap(r.error(), "generating secrets");
    if (auto r = talosctl.GenerateConfigWithSecrets(ctx, name, endpoint, "secrets.yaml"); !r)
        return failWrap(r.error(), "generating config with secrets");
    return {};
}

// The cluster's name and VIP, as generation reads them.
struct ClusterIdentity {
    std::string name;
    std::string vip;
};

Result<ClusterIdentity> clusterIdentity(const config::Manager& store) {
    // The name has a default and so may be left unset; the VIP has none, and without it neither
    // mode can go on.
    std::string name = OSTRA_TRY(getRequiredConfig(store, "cluster.name", "ostra-cluster"));
    std::string vip = OSTRA_TRY(requiredClusterVip(store));
    return ClusterIdentity{std::move(name), std::move(vip)};
}

// The machine configurations made again beside the real ones, from the same secrets, and
// compared with them; the real directory is only read.
Result<void> runConfigDiff(bool noValidate) {
    // Comes first, ahead of anything that might print a message.
    output::ReserveStdout();  // the diff alone, for a pipe to read
    external::Context ctx(external::RootContext());
    auto [env, tools] = OSTRA_TRY(requireProjectAndTool(ctx, "talosctl"));
    // Validation comes before the look at the generated directory, in this mode and in plain
    // generation alike, so a project that fails it gets no further even when its files already
    // exist.
    OSTRA_CHECK(check::validateBeforeRun(env, noValidate));
    config::Manager store = projectStore(env);

    const std::string dir = JoinPath(env.OstraCloudDir(), "setup/cluster-nodes/generated");
    auto filled = hasEntries(dir);
    if (!filled) return failWrap(filled.error(), "reading generated directory");
    if (!*filled)
        return fail("no cluster configuration in " + dir +
                    " yet: 'ostra cluster config generate' makes it");
    bool missing = false;
    // missing separates an absent file, which gets a message of its own, from one that is there
    // but cannot be read. The secrets are read before the scratch directory is made, so neither
    // case creates one.
    auto secrets = fsutil::ReadFile(JoinPath(dir, "secrets.yaml"), &missing);
    if (!secrets) {
        if (missing)
            return fail("no secrets.yaml in " + dir + " to generate the configuration again with");
        return failWrap(secrets.error(), "reading cluster secrets");
    }
    auto [name, vip] = OSTRA_TRY(clusterIdentity(store));

    // The scratch directory stands beside the generated one, not within it, so hasEntries does not
    // count it.
    auto scratch = fsutil::ScratchDir::Make(
        JoinPath(env.OstraCloudDir(), "setup/cluster-nodes/.generated.diff-XXXXXX"));
    if (!scratch) return failWrap(scratch.error(), "creating a scratch directory");
    // GenerateSecrets is not called in this mode: new secrets would change the keys and
    // certificates and bury the real differences. The copy can be read and written by its owner
    // only.
    OSTRA_CHECK(fsutil::WriteFile(JoinPath(scratch->Path(), "secrets.yaml"), *secrets, 0600));
    external::TalosctlTool& talosctl = tools->Talosctl();
    // From here talosctl works in the scratch directory; without this line its output would not go
    // where the loop below looks for it.
    talosctl.SetDir(scratch->Path());
    if (auto r =
            talosctl.GenerateConfigWithSecrets(ctx, name, clusterEndpoint(vip), "secrets.yaml");
        !r)
        return failWrap(r.error(), "generating config with secrets");

    for (const char* file : {"controlplane.yaml", "worker.yaml"}) {
        bool gone = false;
        auto before = fsutil::ReadFile(JoinPath(dir, file), &gone);
        // An absent file is not an error: it is compared as empty text, so the regenerated file
        // shows up as added lines. Any other failure to read it ends the run.
        if (!before && !gone) return failWrap(before.error(), std::string("reading ") + file);
        auto after = fsutil::ReadFile(JoinPath(scratch->Path(), file), &gone);
        if (!after && !gone) return failWrap(after.error(), std::string("reading ") + file);
        // Both sides are redacted before they are compared. The mark depends on the value, so a
        // changed secret still appears as a changed line, and an unchanged one does not.
        output::Document(unifiedDiff(redactMachineConfig(before.value_or("")),
                                     redactMachineConfig(after.value_or("")), JoinPath(dir, file),
                                     std::string("regenerated/") + file));
    }
    return {};
}

struct GenerateOptions {
    bool noValidate = false;
    // Turns the command into a comparison: runConfigGenerate hands over to runConfigDiff at once
    // and generates nothing in the real directory.
    bool diff = false;
};

Result<void> runConfigGenerate(const GenerateOptions& o, const std::vector<std::string>&) {
    if (o.diff) return runConfigDiff(o.noValidate);
    output::Header("Talos Cluster Configuration Generation");
    external::Context ctx(external::RootContext());
    auto [env, tools] = OSTRA_TRY(requireProjectAndTool(ctx, "talosctl"));
    OSTRA_CHECK(check::validateBeforeRun(env, o.noValidate));
    config::Manager store = projectStore(env);

    const std::string dir = fsutil::JoinPath(env.OstraCloudDir(), "setup/cluster-nodes/generated");
    auto filled = hasEntries(dir);
    if (!filled) return failWrap(filled.error(), "reading generated directory");
    // Any entry at all counts as a finished configuration and ends the command with success. This
    // is what keeps a second run from replacing the secrets of an existing cluster.
    if (*filled) {
        output::Success("Cluster configuration already exists in " + dir);
        output::Info("Skipping cluster configuration generation");
        return {};
    }
    // If reading the name or VIP fails next, the directory stays behind empty, which hasEntries
    // reports as not filled, so the next run tries again.
    if (auto made = fsutil::MkdirAll(dir, 0755); !made)
        return failWrap(made.error(), "creating generated directory");

    // Read before the removal below, so a missing VIP ends the command with nothing deleted.
    auto [name, vip] = OSTRA_TRY(clusterIdentity(store));

    output::Info("Generating new cluster secrets...");
    output::Warning("Removing existing secrets directory...");
    // The directory had no entries when it was checked above; removing and remaking it gives
    // talosctl an empty one to start from.
    if (auto removed = fsutil::RemoveAll(dir); !removed)
        return failWrap(removed.error(), "removing existing generated directory");
    if (auto made = fsutil::MkdirAll(dir, 0755); !made)
        return failWrap(made.error(), "creating generated directory");

    const std::string endpoint = clusterEndpoint(vip);
    output::Info("Generating initial cluster configuration...");
    output::Info("Cluster name: " + name);
    output::Info("Control plane endpoint: " + endpoint);

    if (auto generated = generateInto(ctx, tools->Talosctl(), dir, name, endpoint); !generated) {
        // A half-filled directory would read as finished next time.
        (void)fsutil::RemoveAll(dir);
        // The generation error is what the caller sees; the result of the removal is dropped so
        // that it cannot take its place.
        return generated;
    }

    output::Success("Cluster configuration generation completed!");
    output::Info("Generated files in: " + dir);
    output::Info("  - controlplane.yaml  # Control plane node configuration");
    output::Info("  - worker.yaml        # Worker node configuration");
    output::Info("  - talosconfig        # Talos client configuration");
    output::Info("  - secrets.yaml       # Cluster secrets");
    return {};
}

}  // namespace

CommandPtr newConfigCommand() {
    auto group = makeCommand("config", "Manage cluster configuration",
                             "Generate and manage cluster configuration files.");
    auto generate = makeCommand(
        "generate", "Generate cluster configuration",
        "Generate Talos configuration files for the cluster.\n\n"
        "This command creates initial cluster secrets and configuration files using talosctl.\n\n"
        "Examples:\n"
        "  ostra cluster config generate\n"
        "  ostra cluster config generate --diff   # what generating again would change\n\n"
        "--diff generates again into a scratch directory with the existing secrets and prints\n"
        "unified diffs of controlplane.yaml and worker.yaml, keys, tokens and certificates shown\n"
        "as <redacted sha256:...>; the generated directory is left as it is.");
    // A reference, not a copy: the two flags below are given addresses inside these options, which
    // must still be there when the command line is parsed.
    auto& o = bindOptions<GenerateOptions>(*generate, runConfigGenerate);
    check::addNoValidateFlag(*generate, &o.noValidate);
    generate->Flags().BoolVar(
        &o.diff, "diff", 0, false,
        "show what generating again would change, with secrets redacted; change nothing");
    generate->DryRun = cli::DryRunRule::Refuses;
    // The group takes ownership, so generate must not be used after this line; its flags and
    // dry-run rule are set before it.
    group->AddCommand(std::move(generate));
    return group;
}

}  // namespace ostra::cmd::cluster
