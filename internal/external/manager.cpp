/*
 * Creates the three tools of a command and answers questions about them by name. The shared
 * pointers own the tools, while the map only borrows them for lookups, so a further tool needs
 * both a member and an entry.
 */
#include "internal/external/manager.hpp"

#include "internal/external/childenv.hpp"

namespace ostra::external {

Manager::Manager()
    : kubectl_(NewKubectlTool()), talosctl_(NewTalosctlTool()), restic_(NewResticTool()) {
    // A project's kubectl acts on the project's own cluster, not the operator's default one.
    kubectl_->SetChildEnv(ProjectChildEnv());
    tools_["kubectl"] = kubectl_.get();
    tools_["talosctl"] = talosctl_.get();
    tools_["restic"] = restic_.get();
}

std::unique_ptr<Manager> NewManager() { return std::make_unique<Manager>(); }

Result<void> Manager::CheckTools(Context&, const std::vector<std::string>& required) {
    Args missing;
    // Checks the whole list before failing, so one error names everything that is missing.
    for (const auto& name : required) {
        auto it = tools_.find(name);
        // The end() test must come first, as an unknown name has no tool to ask.
        if (it == tools_.end() || !it->second->IsInstalled()) missing.push_back(name);
    }
    if (!missing.empty()) return fail("missing required tools: " + FormatArgs(missing));
    return {};
}

Result<std::string> Manager::GetToolVersion(std::string_view toolName) {
    auto it = tools_.find(toolName);
    if (it == tools_.end()) return fail("tool " + std::string(toolName) + " not found");
    return it->second->Version();
}

std::map<std::string, bool> Manager::ListTools() {
    std::map<std::string, bool> installed;
    for (const auto& [name, tool] : tools_) installed[name] = tool->IsInstalled();
    return installed;
}

}  // namespace ostra::external
