#pragma once
// The cluster commands, one file each, and the lookups they share with `ostra setup`.

#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostra/commands.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"

namespace ostra::cmd::cluster {

CommandPtr newConfigCommand();
CommandPtr newNodesCommand();
CommandPtr newServicesCommand();

// The hint printed when config.yaml lists no nodes.
inline constexpr const char* kNoNodesHint =
    "Add nodes to config: ostra config set cluster.nodes "
    "'[{\"ip\": \"192.168.1.10\", \"role\": \"controlplane\"}]'";

// What is wrong with a cluster.nodes that is not a list (a mapping of older projects, say).
inline constexpr const char* kNodesNotAList = "cluster.nodes is not a list of nodes";

// A setting that must be a non-empty string; an unset one falls back to def (with a
// warning) when def is not empty.
Result<std::string> getRequiredConfig(const config::Manager& store, std::string_view path,
                                      const std::string& def);

// A setting of config.yaml's one shape (cluster.nodes a list of nodes, cluster.vip,
// cluster.talos.*). A project whose cluster.nodes is a mapping kept it at the older path
// (cluster.nodes.control.vip, cluster.nodes.talos.*): that is read when path is unset or
// empty. Both set: path wins, with a warning naming the other. Nil when neither is set (or
// config.yaml cannot be read).
value::Value clusterSetting(const config::Manager& store, std::string_view path,
                            std::string_view olderPath);

// The cluster's VIP: a non-empty text at cluster.vip (or its older path).
Result<std::string> requiredClusterVip(const config::Manager& store);

// "https://VIP:6443", an IPv6 VIP in brackets.
std::string clusterEndpoint(const std::string& vip);

// How the tool-running cluster commands start: a project, then one tool that must be there.
struct ProjectTools {
    environment::Environment env;
    std::unique_ptr<external::Manager> tools;
};
Result<ProjectTools> requireProjectAndTool(external::Context& ctx, const std::string& tool);

// The store over the project's two documents.
inline config::Manager projectStore(const environment::Environment& env) {
    return config::NewManager(env.ConfigPath(), env.SecretsPath());
}

}  // namespace ostra::cmd::cluster
