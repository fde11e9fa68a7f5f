#pragma once
// The tool registry of one command: kubectl, talosctl and restic.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/external/base.hpp"
#include "internal/external/kubectl.hpp"
#include "internal/external/restic.hpp"
#include "internal/external/talosctl.hpp"

namespace ostra::external {

class Manager {
public:
    Manager();

    KubectlTool& Kubectl() { return *kubectl_; }
    TalosctlTool& Talosctl() { return *talosctl_; }
    ResticTool& Restic() { return *restic_; }

    // Fails naming every listed tool that is unregistered or not installed, in list order.
    Result<void> CheckTools(Context& ctx, const std::vector<std::string>& required);
    Result<std::string> GetToolVersion(std::string_view toolName);
    // Installed state of each registered tool.
    std::map<std::string, bool> ListTools();

private:
    std::shared_ptr<KubectlTool> kubectl_;
    std::shared_ptr<TalosctlTool> talosctl_;
    std::shared_ptr<ResticTool> restic_;
    std::map<std::string, Tool*, std::less<>> tools_;
};

std::unique_ptr<Manager> NewManager();

}  // namespace ostra::external
