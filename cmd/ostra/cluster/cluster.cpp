// ostra cluster: the group, and the lookups its commands share.

#include "cmd/ostra/cluster/cluster.hpp"

#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace cluster {

Result<std::string> getRequiredConfig(const config::Manager& store, std::string_view path,
                                      const std::string& def) {
    // A read that fails, a nil and an empty string are all handled as unset: they lead to the
    // default, or to the last error when def is empty.
    auto found = store.Get(path);
    if (found && found->IsString() && !found->AsString().empty()) return found->AsString();
    // A number or a mapping is a value of the wrong kind, not an unset one.
    if (found && !found->IsNil() && !found->IsString())
        return fail("config value '" + std::string(path) + "' is not a string");
    if (!def.empty()) {
        output::Warning("Config '" + std::string(path) + "' not set, using default: " + def);
        return def;
    }
    return fail("required configuration '" + std::string(path) + "' not set");
}

value::Value clusterSetting(const config::Manager& store, std::string_view path,
                            std::string_view olderPath) {
    // A document that cannot be read holds no setting; the pre-run has parsed it already.
    auto found = store.Get(path);
    value::Value v = found ? std::move(*found) : value::Value();
    auto nodes = store.Get("cluster.nodes");
    // Only a mapping marks an older project. With cluster.nodes a list or absent, the value at
    // path is returned as it stands, even nil, and the older path is not read.
    if (!nodes || !(nodes->IsMap() || nodes->IsAnyMap())) return v;
    auto older = store.Get(olderPath);
    if (!older || older->IsNil()) return v;
    // A value of the wrong kind, such as a number, counts as set here; judging its type is left to
    // the caller.
    if (v.IsNil() || (v.IsString() && v.AsString().empty())) return std::move(*older);
    output::Warning("Both " + std::string(path) + " and " + std::string(olderPath) +
                    " are set; using " + std::string(path) + " (remove " + std::string(olderPath) +
                    ")");
    return v;
}

Result<std::string> requiredClusterVip(const config::Manager& store) {
    // Both errors below name cluster.vip, even when the value was found at the older path.
    value::Value vip = clusterSetting(store, "cluster.vip", "cluster.nodes.control.vip");
    if (vip.IsString() && !vip.AsString().empty()) return vip.AsString();
    if (!vip.IsNil() && !vip.IsString()) return fail("config value 'cluster.vip' is not a string");
    return fail("required configuration 'cluster.vip' not set");
}

std::string clusterEndpoint(const std::string& vip) {
    bool bracketed = vip.size() >= 2 && vip.front() == '[' && vip.back() == ']';
    if (vip.find(':') != std::string::npos && !bracketed) return "https://[" + vip + "]:6443";
    return "https://" + vip + ":6443";
}

// The project is checked before the tool, so outside a project that is the error seen. The manager
// returned is the one whose tool check has passed.
Result<ProjectTools> requireProjectAndTool(external::Context& ctx, const std::string& tool) {
    ProjectTools started{environment::Environment::New(), external::NewManager()};
    OSTRA_CHECK(started.env.RequiresProject());
    if (auto r = started.tools->CheckTools(ctx, {tool}); !r)
        return failWrap(r.error(), "required tools not available");
    return started;
}

}  // namespace cluster

CommandPtr NewClusterCommand() {
    return makeGroup(
        "cluster", "Manage Ostra Zirer cluster",
        "Manage the Kubernetes cluster infrastructure.\n\n"
        "This includes node management, configuration generation, and service deployment.",
        cluster::newConfigCommand(), cluster::newNodesCommand(), cluster::newServicesCommand());
}

}  // namespace ostra::cmd
