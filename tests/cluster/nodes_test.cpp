// ostra cluster nodes list against a fake kubectl; ostra cluster nodes boot against a
// loopback peer playing the image factory, its PXE endpoint and the iPXE site.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/cluster/http_peer.hpp"
#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

class NodesList : public ProjectTest {};

// The warning counts entries from 0 and the listing from 1: the plain string is "node 0", the
// entry after it "Node 2". An entry without a role is shown as a worker, and an invalid entry does
// not stop the ones behind it.
TEST_F(NodesList, ConfiguredAndRunningNodes) {
    fake("kubectl", "echo 'NAME   STATUS'; echo 'cp1    Ready'");
    config(
        "cluster:\n  nodes:\n    - just-a-string\n    - {ip: 10.0.0.5}\n    - {ip: 10.0.0.6, role: controlplane}\n");
    Outcome o = ostra({"cluster", "nodes", "list"});
    ASSERT_EQ(o.status, 0) << o.err;
    // kubectl's output is logged as one message, so only its first line carries the INFO prefix,
    // and its own final newline plus the logger's gives the blank line at the end.
    EXPECT_EQ(o.out,
              "\n=== Cluster Nodes Status ===\n\n"
              "INFO: === Configured Nodes ===\n"
              "INFO:   Node 2: 10.0.0.5 (worker)\n"
              "INFO:   Node 3: 10.0.0.6 (controlplane)\n"
              "INFO: \n=== Running Cluster Nodes ===\n"
              "INFO: NAME   STATUS\ncp1    Ready\n\n");
    EXPECT_EQ(o.err, "WARNING: Invalid node 0 configuration\n");
    EXPECT_EQ(run(1).args, (std::vector<std::string>{"get", "nodes", "-o", "wide"}));
}

// The command exits with 0 in all these cases: neither missing nodes, a missing kubectl nor an
// unreachable cluster counts as failure.
TEST_F(NodesList, EveryProblemIsAWarning) {
    struct Case {
        const char* name;
        std::string config;
        bool kubectl;
        std::string out, err;
    };
    const std::string hint =
        "INFO: Add nodes to config: ostra config set cluster.nodes "
        "'[{\"ip\": \"192.168.1.10\", \"role\": \"controlplane\"}]'\n";
    const std::string title = "INFO: \n=== Running Cluster Nodes ===\n";
    // The hint on adding nodes is missing only for the empty list. An absent key, a mapping in
    // place of a list and a missing config.yaml all print it.
    const Case cases[] = {
        {"absent, no kubectl", "cluster: {}\n", false, hint + title,
         "WARNING: No nodes configured\nWARNING: kubectl not available - cannot show running cluster status\n"},
        {"a map of Talos settings", "cluster:\n  nodes:\n    talos: {version: v1}\n", false,
         hint + title,
         "WARNING: No nodes configured: cluster.nodes is not a list of nodes\n"
         "WARNING: kubectl not available - cannot show running cluster status\n"},
        {"empty list, cluster down", "cluster:\n  nodes: []\n", true, title,
         "WARNING: No nodes configured\nWARNING: Could not connect to cluster: refused\n"},
        {"no config.yaml", "", false, hint + title,
         "WARNING: No nodes configured\nWARNING: kubectl not available - cannot show running cluster status\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty config string stands for having no config.yaml at all.
        if (c.config.empty())
            fs::remove(home_ / "config.yaml");
        else
            config(c.config);
        if (c.kubectl)
            fake("kubectl", "echo refused >&2; exit 1");
        else
            removeFake("kubectl");
        Outcome o = ostra({"cluster", "nodes", "list"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out,
                  "\n=== Cluster Nodes Status ===\n\nINFO: === Configured Nodes ===\n" + c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// One peer plays all three sites, kept apart by the path prefixes /factory, /pxe and /ipxe.
class NodesBoot : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        ::umask(022);
        config(
            "cluster:\n  nodes: [{ip: 10.0.0.1, role: controlplane}]\n"
            "  talos:\n    version: v1.9.0\n    schematicId: abc123\n"
            "    schematic:\n      customization:\n        systemExtensions:\n"
            "          officialExtensions: [siderolabs/iscsi-tools, siderolabs/util-linux-tools]\n");
        // Each asset has a body of its own, so a file stored under the wrong name shows up by its
        // content.
        peer_.body(kKernel, "KERNEL");
        peer_.body(kInitramfs, "INITRAMFS");
        peer_.body("/ipxe/ipxe.efi", "EFI");
        peer_.body("/ipxe/undionly.kpxe", "BIOS");
        peer_.body("/ipxe/arm64-efi/ipxe.efi", "ARM");
        peer_.body(kIso, "ISO");
    }

    // emplace does not replace an existing key, so an endpoint passed in by the test wins over the
    // default. The PXE address ends in a slash on purpose: the peer matches paths exactly, and a
    // doubled slash would get a 404.
    Outcome boot(std::map<std::string, std::string> env = {}) {
        env.emplace("OSTRA_IMAGE_FACTORY_URL", peer_.url() + "/factory");
        env.emplace("OSTRA_PXE_FACTORY_URL", peer_.url() + "/pxe/");
        env.emplace("OSTRA_IPXE_URL", peer_.url() + "/ipxe");
        return ostra({"cluster", "nodes", "boot"}, env);
    }

    fs::path cache(const std::string& schematic = "abc123") const {
        return home_ / ".ostracloud/node-boot-assets" / schematic;
    }
    // Every file below the cache, temporary ones included.
    std::vector<std::string> files() const {
        // Looks only below the abc123 cache and gives sorted relative paths; a cache that was
        // never created reads as an empty list.
        std::vector<std::string> all;
        if (!fs::exists(cache())) return all;
        for (const auto& e : fs::recursive_directory_iterator(cache()))
            if (!e.is_directory()) all.push_back(fs::relative(e.path(), cache()).string());
        std::sort(all.begin(), all.end());
        return all;
    }

    // The remote names carry the architecture, as in kernel-amd64, while the cache puts it in the
    // directory: pxe/amd64/vmlinuz.
    static constexpr const char* kKernel = "/pxe/image/abc123/v1.9.0/kernel-amd64";
    static constexpr const char* kInitramfs = "/pxe/image/abc123/v1.9.0/initramfs-amd64.xz";
    static constexpr const char* kIso = "/factory/image/abc123/v1.9.0/metal-amd64.iso";
    HttpPeer peer_;
};

// Must stay in the order files() sorts into, because the vectors are compared element by element.
// ipxe-arm64.efi precedes ipxe.efi since '-' sorts before '.'.
const std::vector<std::string> kAllSix = {
    "ipxe/ipxe-arm64.efi",    "ipxe/ipxe.efi",
    "ipxe/undionly.kpxe",     "iso/talos-v1.9.0-metal-amd64.iso",
    "pxe/amd64/initramfs.xz", "pxe/amd64/vmlinuz"};

TEST_F(NodesBoot, DownloadsEverythingOnceThenServesFromTheCache) {
    Outcome o = boot();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");  // no progress line when standard error is not a terminal
    EXPECT_EQ(files(), kAllSix);
    EXPECT_EQ(readFile(cache() / "pxe/amd64/vmlinuz"), "KERNEL");
    EXPECT_EQ(readFile(cache() / "ipxe/ipxe-arm64.efi"), "ARM");
    EXPECT_EQ(readFile(cache() / "iso/talos-v1.9.0-metal-amd64.iso"), "ISO");
    struct stat st {};
    ::stat((cache() / "pxe/amd64/vmlinuz").c_str(), &st);
    // The mode follows the umask set in SetUp: 0666 without 022 is 0644. A temporary file made
    // private to its owner and merely renamed would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string c = cache().string();
    const std::string installer = "127.0.0.1:" + peer_.url().substr(peer_.url().rfind(':') + 1) +
                                  "/metal-installer/abc123:v1.9.0";
    // The pieces must appear in this order but may have other text between them, which leaves room
    // for the lines about the assets not spelled out here.
    EXPECT_TRUE(inOrder(
        o.out,
        {"\n=== Talos Installer Image Generation and Asset Download ===\n\n"
         "INFO: Creating custom Talos installer image...\nINFO: Talos version: v1.9.0\nINFO: Schematic ID: abc123\n"
         "INFO: \nSchematic includes:\nINFO:   - siderolabs/iscsi-tools\nINFO:   - siderolabs/util-linux-tools\nINFO: \n"
         "SUCCESS: Custom installer image URL generated!\nINFO: \nINFO: Installer URL: " +
             installer +
             "\n"
             "\n=== Downloading and Caching PXE Boot Assets ===\n\n"
             "INFO: Downloading Talos PXE assets...\n"
             "INFO: Downloading Talos kernel...\nINFO: URL: " +
             peer_.url() + kKernel +
             "\n"
             "SUCCESS: Talos kernel downloaded successfully\n",
         "INFO: Downloading iPXE bootloader assets...\n",
         "SUCCESS: iPXE ipxe-arm64.efi downloaded successfully\n",
         "INFO: Downloading Talos ISO...\nINFO: Downloading Talos ISO...\nINFO: URL: " +
             peer_.url() + kIso +
             "\n"
             "SUCCESS: Talos ISO downloaded successfully\n"
             "SUCCESS: All assets downloaded and cached!\nINFO: \nINFO: Cached assets for schematic abc123:\n"
             "INFO:   Talos kernel:     " +
             c +
             "/pxe/amd64/vmlinuz\n"
             "INFO:   Talos initramfs:  " +
             c +
             "/pxe/amd64/initramfs.xz\n"
             "INFO:   Talos ISO:        " +
             c +
             "/iso/talos-v1.9.0-metal-amd64.iso\n"
             "INFO:   iPXE EFI:         " +
             c +
             "/ipxe/ipxe.efi\n"
             "INFO:   iPXE BIOS:        " +
             c +
             "/ipxe/undionly.kpxe\n"
             "INFO:   iPXE ARM64:       " +
             c +
             "/ipxe/ipxe-arm64.efi\n"
             "INFO: \nINFO: Cache location: " +
             c +
             "\nINFO: \nINFO: Use these assets for:\n"
             "INFO:   - PXE boot: Use kernel and initramfs from cache\n"
             "INFO:   - USB creation: Use ISO file for dd or imaging tools\n"
             "INFO:     Example: sudo dd if=" +
             c +
             "/iso/talos-v1.9.0-metal-amd64.iso of=/dev/sdX bs=4M status=progress\n"
             "INFO:   - Custom installer: https://" +
             installer +
             "\n"
             "SUCCESS: Installer image generation and asset caching completed!\n"}));
    // One request per asset. The installer image is only printed as an address and never fetched.
    EXPECT_EQ(peer_.requests().size(), 6u);

    // A complete cache makes no request; a zero-byte file counts as cached.
    fs::resize_file(cache() / "pxe/amd64/vmlinuz", 0);
    Outcome again = boot();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(peer_.requests().size(), 6u);
    EXPECT_TRUE(
        contains(again.out, "INFO: Talos kernel already cached at " + c + "/pxe/amd64/vmlinuz\n"));
    EXPECT_TRUE(contains(
        again.out, "INFO: iPXE undionly.kpxe already cached at " + c + "/ipxe/undionly.kpxe\n"));
    size_t cachedLines = 0;
    // The ++at steps past the start of each match; without it find would return the same position
    // for ever.
    for (size_t at = 0; (at = again.out.find(" already cached at ", at)) != std::string::npos; ++at)
        ++cachedLines;
    EXPECT_EQ(cachedLines, 6u);

    // Another schematic fills a directory of its own; a project whose cluster.nodes is a
    // mapping still has its settings read there.
    config("cluster:\n  nodes:\n    talos: {version: v1.9.0, schematicId: other}\n");
    Outcome other = boot();
    // Paths are matched whole, so the kernel of schematic "other" gets the peer's default 404.
    EXPECT_EQ(other.status, 1);  // the peer knows no such schematic
    // files() still looks at abc123, whose cache the failed run for another schematic must not
    // disturb.
    EXPECT_EQ(files(), kAllSix);
    // The directories are made before the first transfer and remain when it fails.
    EXPECT_TRUE(fs::is_directory(cache("other") / "pxe/amd64"));
}

// Files must reach their final name only once complete. Since an existing file counts as cached
// whatever its size, a partial one under that name would be used by later runs and never fetched
// again.
TEST_F(NodesBoot, FailedTransfersLeaveNothingUnderTheTargetName) {
    struct Case {
        const char* name;
        std::string path;
        HttpPeer::Answer answer;
        std::string errorPrefix;
        std::vector<std::string> left;  // files in the cache afterwards
    };
    // What remains after a failed ISO shows the order of work: kernel, initramfs, the iPXE files,
    // then the ISO.
    const std::vector<std::string> pxeAndIpxe = {"ipxe/ipxe-arm64.efi", "ipxe/ipxe.efi",
                                                 "ipxe/undionly.kpxe", "pxe/amd64/initramfs.xz",
                                                 "pxe/amd64/vmlinuz"};
    // A failed kernel leaves nothing, being first, and a failed initramfs leaves only the kernel.
    // The cut kernel sends 300000 bytes but announces 1300000. An empty ISO fails despite its
    // status 200, so the size is checked as well as the status.
    const Case cases[] = {
        {"404 kernel",
         kKernel,
         {404, "Not Found", "gone"},
         "downloading kernel: download failed with status: 404 Not Found",
         {}},
        {"empty ISO",
         kIso,
         {200, "OK", ""},
         "downloading ISO: download failed or file is empty",
         pxeAndIpxe},
        {"cut kernel",
         kKernel,
         {200, "OK", std::string(300000, 'k'), HttpPeer::Mode::Cut},
         "downloading kernel: downloading: ",
         {}},
        {"stalled initramfs",
         kInitramfs,
         {200, "OK", "INIT", HttpPeer::Mode::Stall},
         "downloading initramfs: downloading: Operation too slow",
         {"pxe/amd64/vmlinuz"}},
        {"redirect to a 404",
         kKernel,
         {302, "Found", "", HttpPeer::Mode::Normal, "/missing"},
         "downloading kernel: download failed with status: 404 Not Found",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with a full cache, from which this one would be served without
        // any request.
        fs::remove_all(home_ / ".ostracloud/node-boot-assets");
        peer_.answer(c.path, c.answer);
        // The low setting makes the stalled transfer give up soon, so the test need not sit
        // through the usual wait.
        Outcome o = boot({{"OSTRA_DOWNLOAD_LOW_SPEED_TIME", "1"}});
        EXPECT_EQ(o.status, 1);
        // Only the beginning is compared, as some of the messages end in the transfer library's
        // own wording.
        EXPECT_EQ(errorField(o.err).substr(0, c.errorPrefix.size()), c.errorPrefix)
            << errorField(o.err);
        EXPECT_EQ(files(), c.left);

        // The next run downloads again.
        peer_.body(c.path, "AGAIN");
        // Counted after the failed run, so that any increase belongs to the second one.
        size_t before = peer_.requests().size();
        ASSERT_EQ(boot().status, 0);
        EXPECT_GT(peer_.requests().size(), before);
        EXPECT_EQ(files(), kAllSix);
        // The peer lives through the whole loop, so the good answers have to be put back before
        // the next case breaks another one.
        peer_.body(kKernel, "KERNEL");
        peer_.body(kInitramfs, "INITRAMFS");
        peer_.body(kIso, "ISO");
    }
}

TEST_F(NodesBoot, RedirectsUpToTen) {
    // Ten redirects are the most that is accepted: the kernel path, then hop9 down to hop1, which
    // points at /real/kernel.
    peer_.redirects(kKernel, 10, "/real/kernel");
    peer_.body("/real/kernel", "KERNEL");
    Outcome o = boot();
    ASSERT_EQ(o.status, 0) << o.err;
    // The log shows the address asked for, not the one the redirects end at.
    EXPECT_TRUE(contains(o.out, "INFO: URL: " + peer_.url() + kKernel + "\n"));
    EXPECT_EQ(readFile(cache() / "pxe/amd64/vmlinuz"), "KERNEL");

    fs::remove_all(home_ / ".ostracloud/node-boot-assets");
    // One more hop replaces the start of the chain. /real/kernel is still served, so the limit
    // alone can make this fail.
    peer_.redirects(kKernel, 11, "/real/kernel");
    Outcome tooMany = boot();
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_EQ(errorField(tooMany.err),
              "downloading kernel: downloading: Maximum (10) redirects followed");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// The iPXE files are optional, unlike kernel, initramfs and ISO: a failure there is a warning, the
// status stays 0 and the run goes on to the ISO.
TEST_F(NodesBoot, UnreachableIpxeFilesAreWarnings) {
    peer_.answer("/ipxe/undionly.kpxe", {503, "Service Unavailable", "busy"});
    Outcome o = boot();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(
        o.err,
        "WARNING: Failed to download iPXE undionly.kpxe: download failed with status: 503 Service Unavailable\n");
    // The summary names the place of every asset, including the one that was not fetched.
    EXPECT_TRUE(contains(
        o.out, "INFO:   iPXE BIOS:        " + (cache() / "ipxe/undionly.kpxe").string() + "\n"));
    EXPECT_TRUE(fs::exists(cache() / "iso/talos-v1.9.0-metal-amd64.iso"));

    // A site nobody answers for: one warning per file, the ISO still fetched.
    fs::remove_all(home_ / ".ostracloud/node-boot-assets");
    // This entry replaces only the iPXE site; the kernel, initramfs and ISO still come from the
    // peer.
    Outcome down = boot({{"OSTRA_IPXE_URL", "http://127.0.0.1:1"}});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_TRUE(
        inOrder(down.err, {"WARNING: Failed to download iPXE ipxe.efi: downloading: ",
                           "WARNING: Failed to download iPXE undionly.kpxe: downloading: ",
                           "WARNING: Failed to download iPXE ipxe-arm64.efi: downloading: "}));
    EXPECT_TRUE(fs::exists(cache() / "iso/talos-v1.9.0-metal-amd64.iso"));
}

// Bad settings must be refused before a directory is created or a request sent, because version
// and schematic ID become part of both the cache path and the download addresses.
TEST_F(NodesBoot, SettingsAreCheckedBeforeAnythingIsMadeOrAsked) {
    struct Case {
        std::string config;
        std::string error;
    };
    // The first case lacks both settings and reports the version, so that one is checked first.
    // Unquoted 1.9 is a number in YAML and not a string. "../../x" and ".." would climb out of the
    // intended directory, and "?" or "#" would end the path of an address early. The offending
    // value is quoted with its tab written as \t.
    const Case cases[] = {
        {"cluster:\n  nodes: [{ip: 10.0.0.1}]\n",
         "missing required configuration: cluster.talos.version"},
        {"cluster:\n  talos: {version: v1}\n",
         "missing required configuration: cluster.talos.schematicId"},
        // The older mapping shape is read, but the message names where the setting belongs.
        {"cluster:\n  nodes:\n    talos: {version: v1}\n",
         "missing required configuration: cluster.talos.schematicId"},
        {"cluster:\n  talos: {version: '', schematicId: abc}\n",
         "talos version and schematic ID cannot be empty: set cluster.talos.version and cluster.talos.schematicId"},
        {"cluster:\n  talos: {version: 1.9, schematicId: abc}\n",
         "config value 'cluster.talos.version' is not a string"},
        {"cluster:\n  talos: {version: v1, schematicId: ../../x}\n",
         "invalid configuration value for cluster.talos.schematicId: \"../../x\""},
        {"cluster:\n  talos: {version: '..', schematicId: abc}\n",
         "invalid configuration value for cluster.talos.version: \"..\""},
        {"cluster:\n  talos: {version: \"v1\\t?x\", schematicId: abc}\n",
         "invalid configuration value for cluster.talos.version: \"v1\\t?x\""},
        {"cluster:\n  nodes:\n    talos: {version: v1, schematicId: 'a#b'}\n",
         "invalid configuration value for cluster.talos.schematicId: \"a#b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        config(c.config);
        Outcome o = boot();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
    }
    // Checked once after the loop, which covers all cases: nothing removes the directory or clears
    // the request list in between.
    EXPECT_FALSE(fs::exists(home_ / ".ostracloud/node-boot-assets"));
    EXPECT_TRUE(peer_.requests().empty());
}

// Only the PXE address is replaced. The kernel is the first download, so its failure ends the run
// before the working sites are asked for anything.
TEST_F(NodesBoot, EndpointsThatAreNotHttpAreRefused) {
    struct Case {
        std::string base;
        std::string error;
    };
    const Case cases[] = {
        {"not a url", "downloading kernel: invalid URL: "},
        {"file:///etc", "downloading kernel: downloading: Protocol \"file\" not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        Outcome o = boot({{"OSTRA_PXE_FACTORY_URL", c.base}});
        EXPECT_EQ(o.status, 1);
        // The text after the prefix is not pinned down; it is printed when the comparison fails.
        EXPECT_EQ(errorField(o.err).substr(0, c.error.size()), c.error) << errorField(o.err);
        EXPECT_EQ(files(), std::vector<std::string>{});
    }
    // Nor may a redirect lead off HTTP.
    peer_.answer(kKernel, {302, "Found", "", HttpPeer::Mode::Normal, "file:///etc/passwd"});
    // Here the first address is plain HTTP and only the redirect target is not, so a check of the
    // configured address alone would miss it. Following it would store a local file as the kernel.
    Outcome o = boot();
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(errorField(o.err), "downloading kernel: downloading: "))
        << errorField(o.err);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(NodesBoot, HelperBesideOstraOrInLibexec) {
    // An installed layout: bin/ostra and libexec/ostra/ostra-download.
    const fs::path prefix = dir_ / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "libexec/ostra");
    // Only ostra itself is copied, so at first the helper is in neither of the two places
    // searched.
    fs::copy_file(OSTRA_BINARY, prefix / "bin/ostra");
    const std::string installed = (prefix / "bin/ostra").string();
    // boot() cannot be used here, since this test has to start the copied program and not the one
    // from the build directory.
    auto bootWith = [&] {
        return runOstra({"cluster", "nodes", "boot"}, home_,
                        {{"OC_ROOT", root_.string()},
                         {"OSTRA_IMAGE_FACTORY_URL", peer_.url() + "/factory"},
                         {"OSTRA_PXE_FACTORY_URL", peer_.url() + "/pxe"},
                         {"OSTRA_IPXE_URL", peer_.url() + "/ipxe"}},
                        "", installed);
    };
    Outcome missing = bootWith();
    EXPECT_EQ(missing.status, 1);
    // The message names both places: the program's own directory and libexec/ostra beside that
    // directory.
    EXPECT_EQ(errorField(missing.err),
              "downloading kernel: download helper ostra-download not found in " +
                  (prefix / "bin").string() + " or " + (prefix / "libexec/ostra").string());
    // The helper does the transfers, so without it no request may reach the peer.
    EXPECT_TRUE(peer_.requests().empty());

    // The copy goes to libexec only, which proves the second place. The build directory, where the
    // helper lies beside ostra, covers the first in the other tests.
    fs::copy_file(fs::path(OSTRA_BINARY).parent_path() / "ostra-download",
                  prefix / "libexec/ostra/ostra-download");
    Outcome o = bootWith();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(files(), kAllSix);
}

// Processes whose command line mentions text.
int processesMentioning(const std::string& text) {
    int found = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string cmdline = readFile(e.path() / "cmdline");
        // Arguments in /proc's cmdline end in NUL bytes; as spaces they leave one readable line in
        // which text can also match across arguments.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) ++found;
    }
    return found;
}

TEST_F(NodesBoot, InterruptEndsTheDownloadAndLeavesNoFile) {
    // A stalled kernel never completes, so the signal is sure to arrive during a download.
    peer_.answer(kKernel, {200, "OK", "KERN", HttpPeer::Mode::Stall});
    // Started by hand because the test needs the process ID to send a signal while the program
    // runs.
    pid_t pid = ::fork();
    // Setting the PXE address is enough: the kernel is fetched first and never finishes, so the
    // other sites are not reached. Exit code 127 marks a failed exec.
    if (pid == 0) {
        ::chdir(home_.c_str());
        ::setenv("OC_ROOT", root_.c_str(), 1);
        ::setenv("OSTRA_PXE_FACTORY_URL", (peer_.url() + "/pxe").c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(OSTRA_BINARY, OSTRA_BINARY, "cluster", "nodes", "boot",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The deadline turns a program that never connects into a failed check instead of an endless
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer_.requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(peer_.requests().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the body has started
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit with status 1 is required: ostra has to handle SIGINT and finish in its own
    // way, not be killed by it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    bool gone = false;
    // The signal went to ostra alone, so the helper ends only as a consequence of that. It may
    // take a moment, hence up to 200 checks 10 ms apart, about two seconds. The cache path
    // identifies it.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = processesMentioning(cache().string()) == 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the download helper outlived ostra";
    // files() lists temporary files too, so a partial download under another name would also fail
    // this.
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(NodesBoot, ProgressLineOnlyOnATerminal) {
    // Sent in ten parts over 1.5 s, the body takes long enough for the progress line to be drawn
    // while it arrives.
    peer_.answer("/slow", {200, "OK", std::string(200000, 'x'), HttpPeer::Mode::Slow});
    // The helper is run directly, with the address and the target file as its arguments.
    const std::string helper = (fs::path(OSTRA_BINARY).parent_path() / "ostra-download").string();
    const std::string target = (dir_ / "slow.bin").string();
    const std::string url = peer_.url() + "/slow";
    int master = -1, slave = -1;
    // A pseudo-terminal makes the helper's standard error a terminal; whatever it writes there can
    // be read from master.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, 2);
        ::close(master);
        ::execl(helper.c_str(), helper.c_str(), url.c_str(), target.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    std::string shown;
    char buf[4096];
    // The terminal is drained before waitpid, since a helper blocked on a full terminal buffer
    // would never exit. The loop ends when no process holds the slave side any more, which is why
    // the parent closes its own copy first.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(target), std::string(200000, 'x'));
    // Replaced in place (carriage return, erase line), with size, share and rate; cleared at the
    // end.
    EXPECT_TRUE(contains(shown, "\r\x1b[K  ")) << shown;
    // 200000 bytes divided by 1024 are 195.3 KiB.
    EXPECT_TRUE(contains(shown, " of 195.3 KiB (")) << shown;
    EXPECT_TRUE(contains(shown, "/s")) << shown;
    EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;
}

}  // namespace
}  // namespace ostra::test
