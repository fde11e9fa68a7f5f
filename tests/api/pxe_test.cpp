// Boot asset downloads against loopback peers playing the image factory and the iPXE site.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "fixture.hpp"
#include "golden.hpp"

using namespace apitest;
using namespace std::chrono_literals;

namespace {

struct Sites {
    std::mutex mu;
    std::string schematic = R"({"id":"abc123","extra":{"ignored":true}})";
    std::string tag = "one";
    int kernelStatus = 200;
    std::string kernelReason = "OK";
    size_t cutInitramfs = std::string::npos;
    int kernelDelayMs = 0;

    std::string kernel() { return "kernel-" + tag + std::string(3 << 20, 'k'); }
    std::string initramfs() { return "initramfs-" + tag; }
    std::string loader(const std::string& path) { return "loader" + path + "-" + tag; }

    PeerReply factory(const PeerRequest& req) {
        std::lock_guard lock(mu);
        PeerReply r;
        if (req.method == "POST" && req.target == "/schematics") {
            r.contentType = "application/json";
            r.body = schematic;
        } else if (req.target == "/image/abc123/v1.7.0/kernel-amd64") {
            r.status = kernelStatus;
            r.reason = kernelReason;
            r.body = kernelStatus == 200 ? kernel() : "not found\n";
            r.delayMs = kernelDelayMs;
        } else if (req.target == "/image/abc123/v1.7.0/initramfs-amd64.xz") {
            r.body = initramfs();
            r.cutAt = cutInitramfs;
        } else if (req.target == "/image/abc123/v1.7.0/kernel-arm64" ||
                   req.target == "/image/abc123/v1.7.0/initramfs-arm64.xz") {
            r.body = "arm64:" + req.target;
        } else {
            r.status = 404;
            r.reason = "Not Found";
            r.body = "404\n";
        }
        return r;
    }

    PeerReply ipxe(const PeerRequest& req) {
        std::lock_guard lock(mu);
        PeerReply r;
        if (req.target == "/ipxe.efi" || req.target == "/undionly.kpxe" || req.target == "/arm64-efi/ipxe.efi") {
            r.body = loader(req.target);
        } else {
            r.status = 404;
            r.reason = "Not Found";
        }
        return r;
    }
};

struct PXE {
    Sites sites;
    Peer factory{[this](const PeerRequest& r) { return sites.factory(r); }};
    Peer ipxe{[this](const PeerRequest& r) { return sites.ipxe(r); }};
    std::unique_ptr<Running> server;

    explicit PXE(const std::string& yaml = "\x01complete") {
        ServerOptions opts;
        opts.env = {{"OSTRA_IMAGE_FACTORY_URL", factory.url()},
                    {"OSTRA_PXE_FACTORY_URL", factory.url() + "/"},
                    {"OSTRA_IPXE_URL", ipxe.url()}};
        server = std::make_unique<Running>(yaml, opts);
    }
    std::string talos() const { return server->Data() + "/assets/talos"; }
    std::string tftp() const { return server->Data() + "/assets/tftp"; }
    Reply Run() const { return server->Do("POST", "/api/v1/pxe/assets"); }

    void expectFiles(const std::string& tag) {
        std::lock_guard lock(sites.mu);
        std::string saved = sites.tag;
        sites.tag = tag;
        EXPECT_EQ(ReadFile(talos() + "/amd64/vmlinuz"), sites.kernel());
        EXPECT_EQ(ReadFile(talos() + "/amd64/initramfs.xz"), sites.initramfs());
        EXPECT_EQ(ReadFile(talos() + "/boot.ipxe"), kBootScript);
        EXPECT_EQ(ReadFile(tftp() + "/ipxe.efi"), sites.loader("/ipxe.efi"));
        EXPECT_EQ(ReadFile(tftp() + "/undionly.kpxe"), sites.loader("/undionly.kpxe"));
        EXPECT_EQ(ReadFile(tftp() + "/ipxe-arm64.efi"), sites.loader("/arm64-efi/ipxe.efi"));
        sites.tag = saved;
    }
};

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PXE, DownloadsEverythingAndOverwritesOnSecondRun) {
    PXE p;
    auto r = p.Run();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"status\":\"downloaded\"}\n");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    p.expectFiles("one");
    auto reqs = p.factory.Requests();
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/schematics");
    EXPECT_EQ(reqs[0].contentType, "text/yaml");
    EXPECT_EQ(reqs[0].body, kSchematicBody);
    std::string log = p.server->server->Log();
    for (std::string line : {"Downloading Talos assets to: " + p.talos() + "\n",
                             std::string("Created Talos schematic with ID: abc123\n"),
                             std::string("Successfully downloaded PXE assets\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    {
        std::lock_guard lock(p.sites.mu);
        p.sites.tag = "two";
    }
    std::filesystem::remove(p.talos() + "/boot.ipxe");
    EXPECT_EQ(p.Run().status, 200);
    p.expectFiles("two");
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"initramfs.xz", "vmlinuz"}));
    EXPECT_EQ(listDir(p.tftp()), (std::vector<std::string>{"ipxe-arm64.efi", "ipxe.efi", "undionly.kpxe"}));
}

TEST(PXE, UnknownVersionFailsAtTheKernel) {
    PXE p;
    p.sites.kernelStatus = 404;
    p.sites.kernelReason = "Not Found";
    auto r = p.Run();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Failed to download PXE assets\n");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: bad status: 404 Not Found\n"));
    EXPECT_TRUE(std::filesystem::is_directory(p.talos() + "/amd64"));
    EXPECT_TRUE(listDir(p.talos() + "/amd64").empty());
    EXPECT_FALSE(Exists(p.tftp()));
    EXPECT_TRUE(p.ipxe.Requests().empty());
}

TEST(PXE, SchematicAnswerThatIsNotJSON) {
    PXE p;
    p.sites.schematic = "<html>502 Bad Gateway</html>";
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: decoding schematic response: invalid character '<' looking for beginning of value\n"));
    EXPECT_EQ(p.factory.Requests().size(), 1u);  // nothing downloaded
    EXPECT_TRUE(p.ipxe.Requests().empty());
    EXPECT_TRUE(listDir(p.talos() + "/amd64").empty());
}

TEST(PXE, SchematicServiceUnreachable) {
    int closed = FreePort();
    ServerOptions opts;
    opts.env = {{"OSTRA_IMAGE_FACTORY_URL", "http://127.0.0.1:" + std::to_string(closed)}};
    Running s("\x01complete", opts);
    EXPECT_EQ(s.Do("POST", "/api/v1/pxe/assets").status, 500);
    EXPECT_TRUE(s.server->WaitLog("Failed to download PXE assets: creating Talos schematic: Post \"http://127.0.0.1:" +
                                  std::to_string(closed) + "/schematics\": "));
}

TEST(PXE, TransferCutMidBodyKeepsThePreviousFile) {
    PXE p;
    ASSERT_EQ(p.Run().status, 200);
    {
        std::lock_guard lock(p.sites.mu);
        p.sites.tag = "two";
        p.sites.cutInitramfs = 5;
    }
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog("Failed to download PXE assets: downloading initramfs: Get \"" +
                                          p.factory.url() + "/image/abc123/v1.7.0/initramfs-amd64.xz\": "));
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/initramfs.xz"), "initramfs-one");  // the old file, whole
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/vmlinuz"), "kernel-two" + std::string(3 << 20, 'k'));
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"initramfs.xz", "vmlinuz"}));
}

TEST(PXE, FirstTransferCutLeavesNoFile) {
    PXE p;
    p.sites.cutInitramfs = 3;
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"vmlinuz"}));
}

TEST(PXE, IncompleteConfigurationCreatesNothing) {
    Sites sites;
    Peer factory([&](const PeerRequest& r) { return sites.factory(r); });
    int port = FreePort();
    ServerOptions opts;
    opts.env = {{"OSTRA_IMAGE_FACTORY_URL", factory.url()}};
    Running s("server:\n  port: " + std::to_string(port) + "\n  host: 127.0.0.1\ncloud:\n  domain: example.com\n", opts, port);
    auto r = s.Do("POST", "/api/v1/pxe/assets");
    EXPECT_EQ(r.status, 412);
    EXPECT_EQ(r.body, "No configuration available. Please configure the system first.\n");
    EXPECT_FALSE(Exists(s.Data() + "/assets/talos"));
    EXPECT_TRUE(factory.Requests().empty());
}

TEST(PXE, LongDownloadDoesNotStallOtherRequests) {
    PXE p;
    p.sites.kernelDelayMs = 3000;
    auto run = std::async(std::launch::async, [&] { return p.Run(); });
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p.server->Do("GET", "/api/v1/health").status, 200);
        EXPECT_EQ(p.server->Do("GET", "/api/v1/config").status, 200);
    }
    // All of them were answered while the download was still waiting for the peer.
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(run.get().status, 200);
}

TEST(PXE, ArchitecturesBeyondAmd64) {
    PXE p;
    int port = p.server->port;
    std::string yaml = CompleteYAML(port) + "      architectures: [amd64, arm64]\n";
    ASSERT_EQ(p.server->Do("PUT", "/api/v1/config/yaml", yaml).status, 200);
    ASSERT_EQ(p.Run().status, 200);
    EXPECT_EQ(ReadFile(p.talos() + "/arm64/vmlinuz"), "arm64:/image/abc123/v1.7.0/kernel-arm64");
    EXPECT_EQ(ReadFile(p.talos() + "/arm64/initramfs.xz"),
              "arm64:/image/abc123/v1.7.0/initramfs-arm64.xz");
    std::string script = ReadFile(p.talos() + "/boot.ipxe");
    EXPECT_NE(script.find(":arm64\nkernel http://192.168.8.50/arm64/vmlinuz initrd=initramfs.xz "),
              std::string::npos)
        << script;
    auto status = p.server->Do("GET", "/api/v1/pxe/status").body;
    EXPECT_NE(status.find("\"path\":\"talos/arm64/initramfs.xz\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"architectures\":[\"amd64\",\"arm64\"]"), std::string::npos);

    // An architecture nobody builds for stops the run before anything is fetched.
    ASSERT_EQ(p.server
                  ->Do("PUT", "/api/v1/config/yaml",
                       CompleteYAML(port) + "      architectures: [riscv]\n")
                  .status,
              200);
    size_t asked = p.factory.Requests().size();
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: cluster.nodes.talos.architectures: unknown architecture riscv (amd64 and arm64 are known)\n"));
    EXPECT_EQ(p.factory.Requests().size(), asked);
}
