/*
 * Turns each cluster operation into a kubectl argument list, runs it as a child process and
 * reduces what comes back to a Result. All operations but Diff reach the child through run(),
 * which puts the kubeconfig option in front and passes on the standard input and the output mode;
 * Diff calls the runner itself because it has to tell exit statuses apart. The kubeconfig path is
 * read again for each command, so a change of it applies to the commands that follow. Errors are
 * either wrapped with the name of the step or handed on untouched, depending on the operation.
 */
#include "internal/external/kubectl.hpp"

#include "internal/strconv/base64.hpp"
#include "internal/strconv/json.hpp"

namespace ostra::external {

namespace {

// Option and value go in as two elements, so no quoting is needed. An empty namespace adds
// nothing, which leaves the choice to the manifest or to kubectl's current context.
void addNamespace(Args& args, const std::string& namespace_) {
    if (!namespace_.empty()) {
        args.push_back("--namespace");
        args.push_back(namespace_);
    }
}

}  // namespace

KubectlTool::KubectlTool() : BaseTool("kubectl", "kubectl", {{"version", "--client"}}) {}

std::shared_ptr<KubectlTool> NewKubectlTool() { return std::make_shared<KubectlTool>(); }

// Works on its own copy of the list. With the path "/k", {"get", "nodes"} becomes {"--kubeconfig",
// "/k", "get", "nodes"}; with no path set the list comes back unchanged.
Args KubectlTool::withKubeconfig(Args args) const {
    if (!kubeconfig_.empty()) args.insert(args.begin(), {"--kubeconfig", kubeconfig_});
    return args;
}

// input is what a command with "-f -" reads as its manifest. Callers that leave out the last two
// arguments give the child no input and get its captured output as the result.
Result<std::string> KubectlTool::run(Context& ctx, Args args, std::string_view input,
                                     OutputMode output) {
    ExecOptions options;
    options.input = input;
    options.output = output;
    return Run(ctx, withKubeconfig(std::move(args)), options);
}

namespace {

// Drops the captured text and moves the error on as it is, for operations whose callers care only
// about success.
Result<void> discard(Result<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

}  // namespace

// Each manifest is a kubectl run of its own, so when the third one fails the first two stay
// applied. An empty list succeeds without starting kubectl.
Result<void> KubectlTool::Apply(Context& ctx, const std::vector<std::string>& manifests,
                                const std::string& namespace_, bool dryRun) {
    for (const auto& manifest : manifests) {
        Args args{"apply", "-f", "-"};
        addNamespace(args, namespace_);
        // With the client-side dry run kubectl only prints what it would send; nothing is stored
        // in the cluster.
        if (dryRun) args.push_back("--dry-run=client");
        if (auto r = run(ctx, std::move(args), manifest); !r)
            return failWrap(r.error(), "applying manifest");
    }
    return {};
}

Result<void> KubectlTool::ApplyKustomize(Context& ctx, const std::string& path,
                                         const std::string& namespace_, bool dryRun) {
    Args args{"apply", "-k", path};
    addNamespace(args, namespace_);
    if (dryRun) args.push_back("--dry-run=client");
    if (auto r = run(ctx, std::move(args)); !r) return failWrap(r.error(), "applying kustomize");
    return {};
}

Result<void> KubectlTool::Delete(Context& ctx, const std::string& resource, const std::string& name,
                                 const std::string& namespace_, bool ignoreNotFound) {
    Args args{"delete", resource, name};
    addNamespace(args, namespace_);
    // Makes kubectl exit with 0 when the object is already gone, so the same deletion can be
    // repeated without an error.
    if (ignoreNotFound) args.push_back("--ignore-not-found=true");
    if (auto r = run(ctx, std::move(args)); !r) return failWrap(r.error(), "deleting resource");
    return {};
}

// Writes JSON, which kubectl accepts as well as YAML, and puts every caller-supplied string
// through the JSON escaper so that quotes in a name or key cannot break the structure. The name
// "db", no namespace and {"user": "admin"} give
// {"apiVersion":"v1","kind":"Secret","metadata":{"name":"db"},"type":"Opaque","data":{"user":"YWRtaW4="}}
// and a newline.
std::string SecretManifest(const std::string& name, const std::string& namespace_,
                           const std::map<std::string, std::string>& data) {
    std::string out = R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":)";
    strconv::AppendJSONString(out, name, {});
    if (!namespace_.empty()) {
        out += R"(,"namespace":)";
        strconv::AppendJSONString(out, namespace_, {});
    }
    out += R"(},"type":"Opaque","data":{)";
    bool first = true;
    for (const auto& [key, value] : data) {
        // The comma goes before every entry but the first, so empty data still gives a valid
        // "data":{}.
        if (!first) out += ',';
        first = false;
        strconv::AppendJSONString(out, key, {});
        out += ':';
        // Kubernetes expects the values under "data" in base64, which also lets them hold
        // arbitrary bytes.
        strconv::AppendJSONString(out, strconv::Base64Encode(value), {});
    }
    out += "}}\n";
    return out;
}

// "kubectl create" refuses a name that already exists, so the delete has to come first.
Result<void> KubectlTool::CreateSecret(Context& ctx, const std::string& name,
                                       const std::string& namespace_,
                                       const std::map<std::string, std::string>& data) {
    // Replace-or-create: a missing secret or an unreachable cluster shows up in the create.
    (void)Delete(ctx, "secret", name, namespace_, true);
    Args args{"create", "-f", "-"};
    // The namespace is now both in the manifest and on the command line. kubectl rejects the
    // object when the two differ, so both must come from the same parameter.
    addNamespace(args, namespace_);
    if (auto r = run(ctx, std::move(args), SecretManifest(name, namespace_, data)); !r)
        return failWrap(r.error(), "creating secret");
    return {};
}

// "--ignore-not-found" is not passed, so a named object that does not exist is an error here,
// unlike in NamespaceExists.
Result<std::string> KubectlTool::GetResource(Context& ctx, const std::string& resource,
                                             const std::string& name,
                                             const std::string& namespace_) {
    Args args{"get", resource};
    if (!name.empty()) args.push_back(name);
    addNamespace(args, namespace_);
    args.push_back("-o");
    args.push_back("yaml");
    auto r = run(ctx, std::move(args));
    if (!r) return failWrap(r.error(), "getting resource");
    return r;
}

Result<void> KubectlTool::WaitForDeletion(Context& ctx, const std::string& resource,
                                          const std::string& name, const std::string& namespace_,
                                          const std::string& timeout) {
    // kubectl takes kind and name as one argument here, such as "pod/web".
    Args args{"wait", "--for=delete", resource + "/" + name};
    addNamespace(args, namespace_);
    if (!timeout.empty()) args.push_back("--timeout=" + timeout);
    if (auto r = run(ctx, std::move(args)); !r) return failWrap(r.error(), "waiting for deletion");
    return {};
}

// The table kubectl prints for people; code that needs single fields uses ListNodes.
Result<std::string> KubectlTool::GetNodes(Context& ctx) {
    auto r = run(ctx, {"get", "nodes", "-o", "wide"});
    if (!r) return failWrap(r.error(), "getting nodes");
    return r;
}

Result<std::vector<NodeInfo>> KubectlTool::ListNodes(Context& ctx) {
    auto r = run(ctx, {"get", "nodes", "-o", "json"});
    if (!r) return failWrap(r.error(), "getting nodes");
    // Only a failed kubectl run is wrapped above; a parse error keeps ParseNodeList's own text.
    return ParseNodeList(*r);
}

// "--ignore-not-found" turns a missing namespace into exit status 0 with no output, which keeps
// "not there" (false) apart from "could not ask" (an error). An existing one prints a line such as
// "namespace/apps", so any character other than white space means true.
Result<bool> KubectlTool::NamespaceExists(Context& ctx, const std::string& name) {
    auto r = run(ctx, {"get", "namespace", name, "--ignore-not-found", "-o", "name"});
    if (!r) return failWrap(r.error(), "getting namespace");
    return r->find_first_not_of(" \t\r\n") != std::string::npos;
}

Result<DiffOutcome> KubectlTool::Diff(Context& ctx, const std::string& path,
                                      std::string_view manifest) {
    // run() is bypassed, so the kubeconfig has to be added here; the same list then serves for the
    // error text below.
    Args args = withKubeconfig(path.empty() ? Args{"diff", "-f", "-"} : Args{"diff", "-k", path});
    ExecOptions options;
    options.input = manifest;
    RunOutcome outcome = OSTRA_TRY(RunForOutcome(ctx, args, options));
    if (outcome.failure.empty()) return DiffOutcome{false, std::move(outcome.out)};
    // Exit status 1 is how kubectl diff says that it found differences. The check compares the
    // runner's failure text, so a change of that wording must be made here too. "exit status 2",
    // for one, falls through to the error.
    if (outcome.failure == "exit status 1") return DiffOutcome{true, std::move(outcome.out)};
    return std::unexpected(RunError(args, outcome));
}

// Two lookups: the account names its secret, then that secret yields the token. The token is
// returned still in base64.
Result<std::string> KubectlTool::GetServiceAccountToken(Context& ctx,
                                                        const std::string& serviceAccount,
                                                        const std::string& namespace_) {
    auto secret = run(ctx, {"get", "serviceaccount", serviceAccount, "--namespace", namespace_,
                            "-o", "jsonpath={.secrets[0].name}"});
    if (!secret) return failWrap(secret.error(), "getting service account secret");
    // A view into the string held by secret, which must stay alive and unchanged while name is
    // used.
    std::string_view name = *secret;
    constexpr std::string_view space = " \t\n\r\v\f";
    size_t begin = name.find_first_not_of(space);
    // The npos check is needed because substr throws when its start lies beyond the end.
    name = begin == std::string_view::npos ? std::string_view() : name.substr(begin);
    // From " tok-1\n" the line above leaves "tok-1\n"; here the last non-space is at 4, so 5
    // characters remain. For an empty view npos + 1 wraps to 0, and the result stays empty.
    name = name.substr(0, name.find_last_not_of(space) + 1);
    if (name.empty()) return fail("no secret found for service account " + serviceAccount);
    auto token = run(ctx, {"get", "secret", std::string(name), "--namespace", namespace_, "-o",
                           "jsonpath={.data.token}"});
    if (!token) return failWrap(token.error(), "getting token from secret");
    return token;
}

Result<std::string> KubectlTool::Kustomize(Context& ctx, const std::string& path) {
    return run(ctx, {"kustomize", path});
}

// Unlike ApplyKustomize it takes no namespace and no dry run, and does not wrap the error.
Result<void> KubectlTool::ApplyKustomization(Context& ctx, const std::string& dir) {
    return discard(run(ctx, {"apply", "-k", dir}));
}

// Objects that are already gone make this fail, since "--ignore-not-found" is not passed.
Result<void> KubectlTool::DeleteKustomization(Context& ctx, const std::string& dir) {
    return discard(run(ctx, {"delete", "-k", dir}));
}

Result<void> KubectlTool::DeleteNamespace(Context& ctx, const std::string& name, bool dryRun) {
    Args args{"delete", "namespace", name};
    if (dryRun) args.push_back("--dry-run=client");
    args.push_back("--ignore-not-found=true");
    return discard(run(ctx, std::move(args)));
}

// timeout must not be empty: unlike in WaitForDeletion the option is always passed, and kubectl
// does not accept a bare "--timeout=" as a duration.
Result<void> KubectlTool::WaitForNamespaceDeletion(Context& ctx, const std::string& name,
                                                   const std::string& timeout) {
    return discard(run(ctx, {"wait", "--for=delete", "namespace", name, "--timeout=" + timeout}));
}

// The printed addresses are dropped; only the exit status counts.
Result<void> KubectlTool::ClusterInfo(Context& ctx) { return discard(run(ctx, {"cluster-info"})); }

Result<void> KubectlTool::DeleteJob(Context& ctx, const std::string& job,
                                    const std::string& namespace_) {
    return discard(run(ctx, {"delete", "job", job, "-n", namespace_}));
}

// Only the "complete" condition ends the wait with success. A Job that fails never gets it, so
// kubectl then waits until timeout has passed.
Result<void> KubectlTool::WaitForJob(Context& ctx, const std::string& job,
                                     const std::string& namespace_, const std::string& timeout) {
    return discard(run(ctx, {"wait", "--for=condition=complete", "job/" + job, "-n", namespace_,
                             "--timeout=" + timeout}));
}

Result<std::string> KubectlTool::JobLogs(Context& ctx, const std::string& job,
                                         const std::string& namespace_) {
    return run(ctx, {"logs", "job/" + job, "-n", namespace_});
}

// The output mode is run()'s last parameter, so the empty input has to be spelled out. Cancelling
// ctx ends the following early.
Result<void> KubectlTool::FollowJobLogs(Context& ctx, const std::string& job,
                                        const std::string& namespace_) {
    return discard(
        run(ctx, {"logs", "-f", "job/" + job, "-n", namespace_}, {}, OutputMode::PassThrough));
}

}  // namespace ostra::external
