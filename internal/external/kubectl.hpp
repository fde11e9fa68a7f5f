#pragma once
// kubectl operations as argument lists.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/external/base.hpp"

namespace ostra::external {

// One node as "kubectl get nodes -o json" describes it.
struct NodeInfo {
    std::string name;
    bool ready = false;
    std::vector<std::string> roles;  // from the node-role.kubernetes.io/ labels
    std::string version;             // the kubelet's
    std::string internalIP;
    std::string osImage;
};

// A node list's JSON; a malformed one is an error.
Result<std::vector<NodeInfo>> ParseNodeList(std::string_view json);

struct DiffOutcome {
    bool differs = false;
    std::string out;  // the unified diff
};

// Every argument list gets "--kubeconfig <path>" in front when a kubeconfig is set.
class KubectlTool : public BaseTool {
public:
    // Its version is the client's: plain `kubectl version` asks the cluster too and fails when
    // it cannot be reached.
    KubectlTool();

    // Empty leaves the choice to kubectl (KUBECONFIG, its default file).
    void SetKubeconfig(std::string path) { kubeconfig_ = std::move(path); }

    // Applies each manifest in turn from standard input; stops at the first failure.
    Result<void> Apply(Context& ctx, const std::vector<std::string>& manifests,
                       const std::string& namespace_, bool dryRun);
    Result<void> ApplyKustomize(Context& ctx, const std::string& path,
                                const std::string& namespace_, bool dryRun);
    Result<void> Delete(Context& ctx, const std::string& resource, const std::string& name,
                        const std::string& namespace_, bool ignoreNotFound);
    // Replaces the generic secret name with data. The values travel on kubectl's standard
    // input, never on its command line.
    Result<void> CreateSecret(Context& ctx, const std::string& name, const std::string& namespace_,
                              const std::map<std::string, std::string>& data);
    // An empty name lists every resource of the kind. The result is YAML.
    Result<std::string> GetResource(Context& ctx, const std::string& resource,
                                    const std::string& name, const std::string& namespace_);
    // An empty timeout leaves kubectl's own default wait.
    Result<void> WaitForDeletion(Context& ctx, const std::string& resource, const std::string& name,
                                 const std::string& namespace_, const std::string& timeout);
    Result<std::string> GetNodes(Context& ctx);
    // "kubectl get nodes -o json", parsed.
    Result<std::vector<NodeInfo>> ListNodes(Context& ctx);
    Result<bool> NamespaceExists(Context& ctx, const std::string& name);
    // "kubectl diff -k path", or with a manifest on standard input ("-f -") when path is
    // empty; kubectl masks Secret data itself. Exit 0 and 1 are verdicts, others failures.
    Result<DiffOutcome> Diff(Context& ctx, const std::string& path, std::string_view manifest = {});
    // The base64 token of the account's first token secret, as stored.
    Result<std::string> GetServiceAccountToken(Context& ctx, const std::string& serviceAccount,
                                               const std::string& namespace_);

    // The operations below fail with the runner's error as it is: their callers say what
    // failed in their own words.

    // The objects a kustomization builds, offline ("kubectl kustomize").
    Result<std::string> Kustomize(Context& ctx, const std::string& path);
    // "kubectl apply -k dir" and "kubectl delete -k dir": a kustomization's objects as a whole.
    Result<void> ApplyKustomization(Context& ctx, const std::string& dir);
    Result<void> DeleteKustomization(Context& ctx, const std::string& dir);
    // The namespace and everything in it; one that is not there is no failure.
    Result<void> DeleteNamespace(Context& ctx, const std::string& name, bool dryRun);
    // timeout is a kubectl duration ("60s").
    Result<void> WaitForNamespaceDeletion(Context& ctx, const std::string& name,
                                          const std::string& timeout);
    // Reaches the cluster's control plane, or fails.
    Result<void> ClusterInfo(Context& ctx);
    Result<void> DeleteJob(Context& ctx, const std::string& job, const std::string& namespace_);
    // Until the Job is complete, at most timeout (a kubectl duration).
    Result<void> WaitForJob(Context& ctx, const std::string& job, const std::string& namespace_,
                            const std::string& timeout);
    // The Job's log so far.
    Result<std::string> JobLogs(Context& ctx, const std::string& job,
                                const std::string& namespace_);
    // The Job's log on our own output as it comes, until kubectl stops following it.
    Result<void> FollowJobLogs(Context& ctx, const std::string& job, const std::string& namespace_);

private:
    Result<std::string> run(Context& ctx, Args args, std::string_view input = {},
                            OutputMode output = OutputMode::Capture);
    Args withKubeconfig(Args args) const;

    std::string kubeconfig_;
};

std::shared_ptr<KubectlTool> NewKubectlTool();

// The Secret manifest CreateSecret feeds to "kubectl create -f -".
std::string SecretManifest(const std::string& name, const std::string& namespace_,
                           const std::map<std::string, std::string>& data);

}  // namespace ostra::external
