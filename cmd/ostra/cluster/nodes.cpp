// ostra cluster nodes list | boot: the configured and running nodes; the boot media cache.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cmd/ostra/cluster/cluster.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/base/text.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/quote.hpp"

namespace ostra::cmd::cluster {
namespace {

using value::Value;

// Holds what the user asked of `nodes list`: newNodesCommand ties the output flag to this struct,
// and runNodesList reads it before it prints anything.
struct ListOptions {
    std::string output;
};

// Each mapping of a cluster.nodes list with its index; any other element is warned about.
template <typename F>
void eachNode(const Value& nodes, F&& f) {
    // The value must already be known to be a list, because AsList() is dereferenced unchecked;
    // both callers test IsList() first.
    const auto& items = nodes.AsList()->items;
    for (size_t i = 0; i < items.size(); ++i) {
        // Skipped elements still use up their index: for {map, number, map} the callback gets 0
        // and 2, so a node keeps its position in the configuration.
        if (!items[i].IsMap()) {
            output::Warning("Invalid node " + std::to_string(i) + " configuration");
            continue;
        }
        f(i, *items[i].AsMap());
    }
}

// The configured nodes and what the cluster reports, as one document.
Result<void> writeNodesDocument(OutputFormat format) {
    // The project check comes first because the store is read from this environment; outside a
    // project the command ends here.
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    config::Manager store = projectStore(env);
    std::vector<Value> configured;
    auto nodes = store.Get("cluster.nodes");
    // In a document a failed read is an error of the command, while the text form in runNodesList
    // answers it with a warning.
    if (!nodes) return failWrap(nodes.error(), "reading cluster.nodes");
    // A value that is not a list is passed over without a word, and the document then carries an
    // empty "configured" list.
    if (nodes->IsList()) {
        eachNode(*nodes, [&](size_t, const value::Map& node) {
            // A missing or nil key gives the fallback, or an empty Value when there is none;
            // anything else is formatted as text whatever its type.
            auto field = [&](const char* key, const char* fallback) {
                const Value* v = node.Find(key);
                if (!v || v->IsNil()) return fallback ? text(fallback) : Value();
                return text(value::FormatDefault(*v));
            };
            // A node that sets only ip gets the role "worker"; a node without ip still gets its
            // entry, with an empty Value as ip.
            configured.push_back(
                object({{"ip", field("ip", nullptr)}, {"role", field("role", "worker")}}));
        });
    }
    // Both branches below fill the same four keys, so a program reading the document finds
    // available, connected, error and nodes whether or not kubectl could be used.
    Value cluster;
    auto tools = external::NewManager();
    external::Context ctx(external::RootContext());
    if (!tools->CheckTools(ctx, {"kubectl"})) {
        cluster = object({{"available", Value::Bool(false)},
                          {"connected", Value::Bool(false)},
                          {"error", text("kubectl not available")},
                          {"nodes", list()}});
    } else {
        // A failed call becomes data too: connected is false, error holds the message and nodes is
        // an empty list, while the command goes on to write the document.
        auto running = tools->Kubectl().ListNodes(ctx);
        cluster = object({{"available", Value::Bool(true)},
                          {"connected", Value::Bool(running.has_value())},
                          {"error", running ? Value() : text(running.error().message())},
                          {"nodes", running ? nodesValue(*running) : list()}});
    }
    return writeDocument(
        object({{"configured", list(std::move(configured))}, {"cluster", cluster}}), format);
}

// Prints the configured nodes first and the running ones second, so the first part appears even
// when the cluster cannot be reached. In the text form a failed read of the nodes, a missing
// kubectl and a failed connection are warnings and the result is still success; only a bad output
// choice or a missing project is an error.
Result<void> runNodesList(const ListOptions& o, const std::vector<std::string>&) {
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    // The other formats leave before the first header, so no heading is printed ahead of the
    // document.
    if (format != OutputFormat::Text) return writeNodesDocument(format);
    output::Header("Cluster Nodes Status");
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    config::Manager store = projectStore(env);
    output::Info("=== Configured Nodes ===");

    auto nodes = store.Get("cluster.nodes");
    // Nil is tested before the list checks: it is no list either, and would otherwise get the
    // message meant for a value of the wrong type. A failed read is answered like an absent key.
    if (!nodes || nodes->IsNil()) {
        output::Warning("No nodes configured");
        output::Info(kNoNodesHint);
    } else if (nodes->IsList() && nodes->Size() > 0) {
        eachNode(*nodes, [](size_t i, const value::Map& node) {
            const Value* ip = node.Find("ip");
            const Value* role = node.Find("role");
            // The same default as in writeNodesDocument; the two must change together or the text
            // and the document will disagree.
            std::string roleText = role && !role->IsNil() ? value::FormatDefault(*role) : "worker";
            // The index starts at 0 and people count from 1, so the first element is shown as
            // "Node 1". Without an ip an empty Value is formatted, as a null pointer must not be
            // dereferenced.
            output::Info("  Node " + std::to_string(i + 1) + ": " +
                         value::FormatDefault(ip ? *ip : Value()) + " (" + roleText + ")");
        });
    } else if (!nodes->IsList()) {
        output::Warning(std::string("No nodes configured: ") + kNodesNotAList);
        output::Info(kNoNodesHint);
    } else {
        // Reached only by a list with no elements, since nil, filled lists and other types were
        // taken above.
        output::Warning("No nodes configured");
    }

    auto tools = external::NewManager();
    external::Context ctx(external::RootContext());
    // Success is returned without kubectl, because the configured nodes above have already been
    // shown.
    if (!tools->CheckTools(ctx, {"kubectl"})) {
        output::Info("\n=== Running Cluster Nodes ===");
        output::Warning("kubectl not available - cannot show running cluster status");
        return {};
    }
    // GetNodes gives text that is printed as it comes; the document form uses ListNodes instead,
    // whose result is turned into values.
    auto running = tools->Kubectl().GetNodes(ctx);
    output::Info("\n=== Running Cluster Nodes ===");
    if (!running)
        output::Warning("Could not connect to cluster: " +
                        external::ToolReason(running.error().message()));
    else
        output::Info(*running);
    return {};
}

// A required text setting under cluster.talos (or, in older projects, cluster.nodes.talos).
Result<std::string> talosSetting(const config::Manager& store, const std::string& key) {
    // For the key "version" the two places are cluster.talos.version and
    // cluster.nodes.talos.version; the errors below name the first, even for a project that uses
    // the older place.
    const std::string path = "cluster.talos." + key;
    Value found = clusterSetting(store, path, "cluster.nodes.talos." + key);
    if (found.IsNil()) return fail("missing required configuration: " + path);
    // A number or other type is refused here, not formatted as the node fields are. An empty
    // string passes, and runNodesBoot turns it down itself.
    if (!found.IsString()) return fail("config value '" + path + "' is not a string");
    return found.AsString();
}

// Called by runNodesBoot for both settings before a path or an address is built from them; the
// message names the setting and quotes the value.
Result<void> checkSetting(const std::string& path, const std::string& v) {
    // Version and schematic ID become path components and parts of download addresses.
    if (base::SteersPathOrAddress(v))
        return fail("invalid configuration value for " + path + ": " + strconv::Quote(v));
    return {};
}

// An outside endpoint's base address, from the environment when set.
std::string endpoint(const char* variable, const char* fallback) {
    // getenv gives null for an unset variable, and a variable set to nothing counts as unset too,
    // so both lead to the fallback.
    const char* v = std::getenv(variable);
    // Trailing slashes are cut below because callers append paths that begin with one: a base
    // ending in "/boot//" becomes "/boot", and adding "/ipxe.efi" then leaves a single slash
    // between them.
    std::string base = v && *v ? v : fallback;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// "host[:port]" of a base address.
std::string hostOf(const std::string& base) {
    size_t start = base.find("://");
    // A base without a scheme is read from its first character, so "localhost:8080/x" gives
    // "localhost:8080".
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = base.find_first_of("/?#", start);
    // substr takes a length, not an end position, hence end - start; npos is passed on unchanged
    // to mean the rest of the text.
    return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The download helper: beside our own executable, or in ../libexec/ostra for an installed
// layout.
Result<std::string> downloadHelper() {
    char self[PATH_MAX];
    // readlink writes no terminating null, so the path is known only by the count n, which the
    // string_view below relies on. A result of -1 or 0 is reported as a failure.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return fail("locating the download helper: cannot read /proc/self/exe");
    const std::string dir = fsutil::DirName(std::string_view(self, static_cast<size_t>(n)));
    // The neighbour is tried first. For an executable in /usr/bin the candidates are
    // /usr/bin/ostra-download and then /usr/libexec/ostra/ostra-download, once CleanPath has
    // resolved the "..".
    for (const std::string& candidate :
         {dir + "/ostra-download", fsutil::CleanPath(dir + "/../libexec/ostra/ostra-download")}) {
        // The test is for permission to execute, so a helper file that cannot be run is passed
        // over and the search goes on.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return fail("download helper ostra-download not found in " + dir + " or " +
                fsutil::CleanPath(dir + "/../libexec/ostra"));
}

// Brings url to path through the helper process, or does nothing when path exists. It creates no
// directories, so the caller must have made the one that holds path.
Result<void> downloadAsset(const std::string& url, const std::string& path,
                           const std::string& description) {
    // Existence alone decides; the file is not compared with the url, so a fresh copy is fetched
    // only after the old one has been removed.
    if (fsutil::Exists(path)) {
        output::Info(description + " already cached at " + path);
        return {};
    }
    output::Info("Downloading " + description + "...");
    output::Info("URL: " + url);
    // Looked up only once a download is really needed, so a run that finds everything cached works
    // without the helper.
    std::string helper = OSTRA_TRY(downloadHelper());
    external::Context ctx(external::RootContext());
    external::ExecOptions options;
    // The helper's standard output is kept because it becomes the reason in the error below.
    options.output = external::OutputMode::CaptureStdout;
    // No time limit of its own: the helper ends a stalled transfer, an interrupt ends it.
    external::RunOutcome run =
        external::RunProcess(ctx, std::nullopt, helper, {url, path}, options);
    // An empty failure text is the sign of success. Otherwise the helper's own words are
    // preferred, without the trailing newlines that would break up the longer messages callers
    // build from them.
    if (!run.failure.empty()) {
        std::string reason = run.out;
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        // Output made only of newlines counts as none after the trimming, and the process failure
        // itself is then reported.
        if (reason.empty()) reason = "downloading: ostra-download: " + run.failure;
        return fail(std::move(reason));
    }
    output::Success(description + " downloaded successfully");
    return {};
}

// Checks the two settings, prints the installer reference, makes the cache directories and then
// fetches the files one after another. Files fetched before an error stay where they are, and the
// next run skips them, so running the command again picks up where it stopped.
Result<void> runNodesBoot(cli::Command&, const std::vector<std::string>&) {
    output::Header("Talos Installer Image Generation and Asset Download");
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    config::Manager store = projectStore(env);

    const std::string versionPath = "cluster.talos.version";
    const std::string schematicPath = "cluster.talos.schematicId";
    std::string version = OSTRA_TRY(talosSetting(store, "version"));
    std::string schematic = OSTRA_TRY(talosSetting(store, "schematicId"));
    // talosSetting lets an empty string through, so it is caught here; the message names both
    // settings even if only one is empty.
    if (version.empty() || schematic.empty())
        return fail("talos version and schematic ID cannot be empty: set " + versionPath + " and " +
                    schematicPath);
    // Both checks must stay ahead of the first use of the values in an address or path below.
    OSTRA_CHECK(checkSetting(versionPath, version));
    OSTRA_CHECK(checkSetting(schematicPath, schematic));

    output::Info("Creating custom Talos installer image...");
    output::Info("Talos version: " + version);
    output::Info("Schematic ID: " + schematic);
    const std::string extensionsKey = "schematic.customization.systemExtensions.officialExtensions";
    // The extensions are only printed and have no effect on what is downloaded; when they are
    // absent or not a list the section is left out.
    auto extensions = clusterSetting(store, "cluster.talos." + extensionsKey,
                                     "cluster.nodes.talos." + extensionsKey);
    if (extensions.IsList() && extensions.Size() > 0) {
        output::Info("\nSchematic includes:");
        for (const Value& e : extensions.AsList()->items)
            output::Info("  - " + value::FormatDefault(e));
        output::Info("");
    }

    // Each base can be replaced through the environment. The factory base serves both the
    // installer reference and the ISO, the second one the kernel and initramfs, the third the iPXE
    // loaders.
    const std::string factory = endpoint("OSTRA_IMAGE_FACTORY_URL", "https://factory.talos.dev");
    const std::string pxe = endpoint("OSTRA_PXE_FACTORY_URL", "https://pxe.factory.talos.dev");
    const std::string ipxe = endpoint("OSTRA_IPXE_URL", "http://boot.ipxe.org");
    // An image reference carries no scheme, so only the host is used: schematic abc with version
    // v1 gives "factory.talos.dev/metal-installer/abc:v1".
    const std::string installer = hostOf(factory) + "/metal-installer/" + schematic + ":" + version;
    output::Success("Custom installer image URL generated!");
    output::Info("");
    output::Info("Installer URL: " + installer);

    output::Header("Downloading and Caching PXE Boot Assets");
    // The schematic ID is a directory of its own, so the assets of two schematics do not mix.
    const std::string cache =
        fsutil::JoinPath(env.OstraCloudDir(), "node-boot-assets/" + schematic);
    // These are the directories of the paths set below; a new path in another directory needs an
    // entry here, because downloadAsset makes none.
    for (const char* sub : {"pxe/amd64", "ipxe", "iso"}) {
        if (auto made = fsutil::MkdirAll(fsutil::JoinPath(cache, sub), 0755); !made)
            return failWrap(made.error(), "creating cache directories");
    }
    // Begins with a slash because endpoint() has removed the trailing ones from the bases it is
    // appended to.
    const std::string image = "/image/" + schematic + "/" + version;
    const std::string kernel = fsutil::JoinPath(cache, "pxe/amd64/vmlinuz");
    const std::string initramfs = fsutil::JoinPath(cache, "pxe/amd64/initramfs.xz");
    const std::string iso = fsutil::JoinPath(cache, "iso/talos-" + version + "-metal-amd64.iso");
    const std::string efi = fsutil::JoinPath(cache, "ipxe/ipxe.efi");
    const std::string bios = fsutil::JoinPath(cache, "ipxe/undionly.kpxe");
    // The remote file is also called ipxe.efi; under that name here it would share a path with the
    // loader above, and downloadAsset would take it as already cached.
    const std::string arm = fsutil::JoinPath(cache, "ipxe/ipxe-arm64.efi");

    output::Info("Downloading Talos PXE assets...");
    // The kernel, the initramfs and the ISO are required: a failure of one ends the command with
    // its error.
    if (auto r = downloadAsset(pxe + image + "/kernel-amd64", kernel, "Talos kernel"); !r)
        return failWrap(r.error(), "downloading kernel");
    if (auto r = downloadAsset(pxe + image + "/initramfs-amd64.xz", initramfs, "Talos initramfs");
        !r)
        return failWrap(r.error(), "downloading initramfs");

    output::Info("Downloading iPXE bootloader assets...");
    const std::pair<std::string, std::string> loaders[] = {{ipxe + "/ipxe.efi", efi},
                                                           {ipxe + "/undionly.kpxe", bios},
                                                           {ipxe + "/arm64-efi/ipxe.efi", arm}};
    for (const auto& [url, path] : loaders) {
        // Takes the name after the last slash of the local path, which tells the two ipxe.efi
        // downloads apart: "iPXE ipxe.efi" and "iPXE ipxe-arm64.efi".
        std::string description = "iPXE " + path.substr(path.rfind('/') + 1);
        // A loader that cannot be fetched is only warned about, and the loop goes on with the next
        // one.
        if (auto r = downloadAsset(url, path, description); !r)
            output::Warning("Failed to download " + description + ": " + r.error().message());
    }

    output::Info("Downloading Talos ISO...");
    if (auto r = downloadAsset(factory + image + "/metal-amd64.iso", iso, "Talos ISO"); !r)
        return failWrap(r.error(), "downloading ISO");

    output::Success("All assets downloaded and cached!");
    output::Info("");
    output::Info("Cached assets for schematic " + schematic + ":");
    output::Info("  Talos kernel:     " + kernel);
    output::Info("  Talos initramfs:  " + initramfs);
    output::Info("  Talos ISO:        " + iso);
    output::Info("  iPXE EFI:         " + efi);
    output::Info("  iPXE BIOS:        " + bios);
    output::Info("  iPXE ARM64:       " + arm);
    output::Info("");
    output::Info("Cache location: " + cache);
    output::Info("");
    output::Info("Use these assets for:");
    output::Info("  - PXE boot: Use kernel and initramfs from cache");
    output::Info("  - USB creation: Use ISO file for dd or imaging tools");
    output::Info("    Example: sudo dd if=" + iso + " of=/dev/sdX bs=4M status=progress");
    output::Info("  - Custom installer: https://" + installer);
    output::Success("Installer image generation and asset caching completed!");
    return {};
}

}  // namespace

CommandPtr newNodesCommand() {
    auto group = makeCommand("nodes", "Manage cluster nodes", "Manage Kubernetes cluster nodes.");
    auto list = makeCommand(
        "list", "List cluster nodes",
        "List and show status of cluster nodes.\n\n"
        "This command shows the status of both configured nodes and running cluster nodes.\n\n"
        "Examples:\n"
        "  ostra cluster nodes list\n"
        "  ostra cluster nodes list -o json");
    // The flag is given the address of the field inside the bound options, so parsing the command
    // line fills the struct that runNodesList receives.
    addOutputFlag(*list, &bindOptions<ListOptions>(*list, runNodesList).output);
    // Neither form of the listing writes to the project or the cluster, which is what this rule
    // declares.
    list->DryRun = cli::DryRunRule::ReadOnly;
    auto boot = makeCommand(
        "boot", "Boot cluster nodes",
        "Boot and configure cluster nodes by downloading boot assets.\n\n"
        "This command downloads Talos boot assets including kernel, initramfs, and ISO images\n"
        "for PXE booting or USB creation.\n\n"
        "Examples:\n"
        "  ostra cluster nodes boot");
    // runNodesBoot creates directories and downloads files and has no branch that only previews
    // them.
    boot->DryRun = cli::DryRunRule::Refuses;
    boot->Run = runNodesBoot;
    // The group takes ownership here, so both commands must be fully set up before these lines;
    // the local pointers are not to be used afterwards.
    group->AddCommand(std::move(list));
    group->AddCommand(std::move(boot));
    return group;
}

}  // namespace ostra::cmd::cluster
