#pragma once
// The cluster commands, one file each, and the lookups they share with `ostra setup`.

#include <string>
#include <string_view>
#include <vector>

#include "cmd/ostra/commands.hpp"
#include "internal/external/manager.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::cluster {

CommandPtr newConfigCommand();
CommandPtr newNodesCommand();
CommandPtr newServicesCommand();

// The hint printed when config.yaml lists no nodes.
inline constexpr const char* kNoNodesHint =
    "Add nodes to config: ostra config set cluster.nodes "
    "'[{\"ip\": \"192.168.1.10\", \"role\": \"controlplane\"}]'";

// A setting that must be a non-empty string; an unset one falls back to def (with a
// warning) when def is not empty.
Result<std::string> getRequiredConfig(const config::Manager& store, std::string_view path,
                                      const std::string& def);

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
