// ostra setup cluster: Talos configuration, the nodes, the bootstrap and the kubeconfig.

#include "cmd/ostra/cluster/cluster.hpp"
#include "cmd/ostra/config/check.hpp"
#include "cmd/ostra/setup/setup.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::setup {
namespace {

using value::Value;

struct ClusterOptions {
    bool skipInstaller = false;  // accepted, see newClusterCommand
    bool skipHardware = false;
    bool noValidate = false;
};

bool isControlPlane(const value::Map& node) {
    const Value* role = node.Find("role");
    return role && role->IsString() && role->AsString() == "controlplane";
}

Result<void> detectAndConfigureNodes(external::Context& ctx, const config::Manager& store,
                                     external::TalosctlTool& talosctl,
                                     const std::string& talosDir) {
    auto nodes = store.Get("cluster.nodes");
    if (!nodes || nodes->IsNil()) {
        output::Warning("No nodes configured");
        output::Info(cluster::kNoNodesHint);
        return {};
    }
    if (!nodes->IsList())
        return fail(std::string("invalid nodes configuration: ") + cluster::kNodesNotAList);
    const auto& items = nodes->AsList()->items;
    if (items.empty()) {
        output::Warning("No nodes configured");
        return {};
    }
    output::Info("Found " + std::to_string(items.size()) + " nodes in configuration");
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].IsMap()) {
            output::Warning("Invalid node " + std::to_string(i) + " configuration");
            continue;
        }
        const value::Map& node = *items[i].AsMap();
        const Value* ipValue = node.Find("ip");
        if (!ipValue) {
            output::Warning("Node " + std::to_string(i) + " missing IP address");
            continue;
        }
        const std::string ip = value::FormatDefault(*ipValue);
        const Value* role = node.Find("role");
        output::Info("Configuring node " + ip + " (" +
                     (role ? value::FormatDefault(*role) : "worker") + ")");
        const std::string file =
            fsutil::JoinPath(talosDir, isControlPlane(node) ? "controlplane.yaml" : "worker.yaml");
        talosctl.SetEndpoints({ip});
        if (auto r = talosctl.ApplyConfig(ctx, file, true); !r)
            output::Warning("Failed to configure node " + ip + ": " + r.error().message());
        else
            output::Success("Node " + ip + " configured");
    }
    return {};
}

Result<void> bootstrapCluster(external::Context& ctx, const config::Manager& store,
                              external::TalosctlTool& talosctl, const std::string& talosDir) {
    auto nodes = store.Get("cluster.nodes");
    if (!nodes || nodes->IsNil()) return fail("no nodes configured");
    if (!nodes->IsList())
        return fail(std::string("invalid nodes configuration: ") + cluster::kNodesNotAList);
    if (nodes->Size() == 0) return fail("invalid nodes configuration");
    std::string ip;
    for (const Value& item : nodes->AsList()->items) {
        if (!item.IsMap()) continue;
        const Value* ipValue = item.AsMap()->Find("ip");
        if (ipValue && isControlPlane(*item.AsMap())) {
            ip = value::FormatDefault(*ipValue);
            break;
        }
    }
    if (ip.empty()) return fail("no controlplane node found");
    output::Info("Bootstrap node: " + ip);

    talosctl.SetTalosconfig(fsutil::JoinPath(talosDir, "talosconfig"));
    talosctl.SetEndpoints({ip});
    talosctl.SetNodes({ip});
    if (auto r = talosctl.Bootstrap(ctx); !r) return failWrap(r.error(), "bootstrapping cluster");
    output::Success("Cluster bootstrapped");
    output::Info("Generating kubeconfig...");
    const std::string kubeconfig = fsutil::JoinPath(talosDir, "kubeconfig");
    if (auto r = talosctl.Kubeconfig(ctx, kubeconfig, true); !r) {
        output::Warning("Failed to generate kubeconfig: " + r.error().message());
    } else {
        output::Success("Kubeconfig generated: " + kubeconfig);
        output::Info("Set KUBECONFIG=" + kubeconfig);
    }
    return {};
}

Result<void> runCluster(const ClusterOptions& o, const std::vector<std::string>&) {
    output::Header("Ostra Zirer Cluster Setup");
    external::Context ctx(external::RootContext());
    auto [env, tools] = OSTRA_TRY(cluster::requireProjectAndTool(ctx, "talosctl"));
    OSTRA_CHECK(check::validateBeforeRun(env, o.noValidate));
    config::Manager store = cluster::projectStore(env);

    auto name = getConfigString(store, "cluster.name");
    if (!name) return failWrap(name.error(), "cluster name not configured");
    auto vip = getConfigString(store, "cluster.vip");
    if (!vip) return failWrap(vip.error(), "cluster VIP not configured");
    output::Info("Cluster: " + *name);
    output::Info("VIP: " + *vip);

    output::Info("\n=== Phase 1: Generating Talos Configuration ===");
    const std::string talosDir = fsutil::JoinPath(env.OstraCloudDir(), "talos");
    if (auto r = fsutil::MkdirAll(talosDir, 0755); !r)
        return failWrap(r.error(), "creating config directory");
    external::TalosctlTool& talosctl = tools->Talosctl();
    if (auto r = talosctl.GenerateConfig(ctx, *name, cluster::clusterEndpoint(*vip), talosDir); !r)
        return failWrap(r.error(), "generating talos config");
    output::Success("Talos configuration generated");

    if (o.skipHardware) {
        output::Info("Skipping node hardware detection");
    } else {
        output::Info("\n=== Phase 2: Detecting Nodes ===");
        if (auto r = detectAndConfigureNodes(ctx, store, talosctl, talosDir); !r)
            return failWrap(r.error(), "configuring nodes");
    }

    output::Info("\n=== Phase 3: Bootstrapping Cluster ===");
    if (auto r = bootstrapCluster(ctx, store, talosctl, talosDir); !r)
        return failWrap(r.error(), "bootstrapping cluster");

    output::Success("Cluster setup completed successfully!");
    output::Info("");
    output::Info("Next steps:");
    output::Info("  ostra setup services           # Install cluster services");
    output::Info("  kubectl get nodes              # Verify cluster");
    return {};
}

}  // namespace

Result<std::string> getConfigString(const config::Manager& store, std::string_view path) {
    const std::string p(path);
    Value v = OSTRA_TRY(store.Get(path));
    if (v.IsNil()) return fail("config value '" + p + "' not set");
    if (!v.IsString()) return fail("config value '" + p + "' is not a string");
    if (v.AsString().empty()) return fail("config value '" + p + "' is empty");
    return v.AsString();
}

CommandPtr newClusterCommand() {
    auto cmd = makeCommand(
        "cluster", "Set up Kubernetes cluster",
        "Set up the Kubernetes cluster infrastructure using Talos Linux.\n\n"
        "This command configures Talos Linux nodes and bootstraps the Kubernetes cluster.\n\n"
        "Examples:\n"
        "  ostra setup cluster\n"
        "  ostra setup cluster --skip-installer\n"
        "  ostra setup cluster --skip-hardware");
    // Accepted for scripts that pass it; this command has no installer-image step.
    auto& o = bindOptions<ClusterOptions>(*cmd, runCluster);
    cmd->Flags().BoolVar(&o.skipInstaller, "skip-installer", 0, false,
                         "skip installer image generation");
    cmd->Flags().BoolVar(&o.skipHardware, "skip-hardware", 0, false,
                         "skip node hardware detection");
    cmd->DryRun = cli::DryRunRule::Refuses;
    check::addNoValidateFlag(*cmd, &o.noValidate);
    return cmd;
}

}  // namespace ostra::cmd::setup
