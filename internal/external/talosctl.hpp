#pragma once
// talosctl operations as argument lists.

#include <memory>
#include <string>
#include <vector>

#include "internal/external/base.hpp"

namespace ostra::external {

class TalosctlTool : public BaseTool {
public:
    TalosctlTool();

    void SetEndpoints(std::vector<std::string> endpoints) { endpoints_ = std::move(endpoints); }
    void SetNodes(std::vector<std::string> nodes) { nodes_ = std::move(nodes); }
    // Empty leaves the choice to talosctl.
    void SetTalosconfig(std::string path) { talosconfig_ = std::move(path); }
    // Working directory of later runs (the generation runs write into it); empty: ours.
    void SetDir(std::string dir) { dir_ = std::move(dir); }

    // Writes secrets.yaml into the working directory of the runs (SetDir).
    Result<void> GenerateSecrets(Context& ctx);
    Result<void> GenerateConfig(Context& ctx, const std::string& clusterName,
                                const std::string& clusterEndpoint, const std::string& outputDir);
    Result<void> GenerateConfigWithSecrets(Context& ctx, const std::string& clusterName,
                                           const std::string& clusterEndpoint,
                                           const std::string& secretsFile);
    Result<void> ApplyConfig(Context& ctx, const std::string& configFile, bool insecure);
    Result<void> Bootstrap(Context& ctx);
    Result<void> Kubeconfig(Context& ctx, const std::string& outputFile, bool force);
    Result<std::string> Health(Context& ctx);
    Result<std::string> List(Context& ctx, const std::string& resource);
    Result<void> Patch(Context& ctx, const std::string& patchFile, const std::string& configType);
    Result<void> Reboot(Context& ctx);

    // The argument list as run: connection arguments appended, the talosconfig prefix in front.
    Args Build(Args args, bool withEndpoints, bool withNodes) const;

private:
    Result<std::string> run(Context& ctx, Args args, bool withEndpoints, bool withNodes);

    std::vector<std::string> endpoints_;
    std::vector<std::string> nodes_;
    std::string talosconfig_;
    std::string dir_;
};

std::shared_ptr<TalosctlTool> NewTalosctlTool();

}  // namespace ostra::external
