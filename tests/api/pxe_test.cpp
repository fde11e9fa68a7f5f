// Boot asset downloads against loopback peers playing the image factory and the iPXE site.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "golden.hpp"

using namespace apitest;
using namespace std::chrono_literals;

namespace {

// What the two fake sites answer, changed by a test between runs. The handlers run on the peers'
// threads and hold mu while they build an answer, so a test takes mu too when it changes several
// fields between downloads.
struct Sites {
    std::mutex mu;
    // The extra member is there to show that the server picks out the id and puts up with the
    // rest.
    std::string schematic = R"({"id":"abc123","extra":{"ignored":true}})";
    // Part of the kernel, initramfs and loader contents, so a file on disk tells which run it came
    // from.
    std::string tag = "one";
    int kernelStatus = 200;
    std::string kernelReason = "OK";
    // The default sends the whole body; a smaller number is passed on as cutAt.
    size_t cutInitramfs = std::string::npos;
    int kernelDelayMs = 0;
    int schematicStatus = 200;
    std::string schematicReason = "OK";
    bool empty = false;  // every asset answered 200 with no body
    std::vector<std::string> kernelHeaders;
    int kernelTrickleMs = 0;

    // 3 << 20 is 3145728 filler bytes, so the transfer is far larger than one socket read.
    std::string kernel() { return "kernel-" + tag + std::string(3 << 20, 'k'); }
    std::string initramfs() { return "initramfs-" + tag; }
    std::string loader(const std::string& path) { return "loader" + path + "-" + tag; }

    // Targets are compared as whole strings, with id abc123 and version v1.7.0 built in, so a
    // request for another id or version gets 404. Delays are only noted in the reply: Peer::serve
    // sleeps after this function has returned and released mu, so other requests are still
    // answered.
    PeerReply factory(const PeerRequest& req) {
        std::lock_guard lock(mu);
        PeerReply r;
        if (req.method == "POST" && req.target == "/schematics") {
            r.status = schematicStatus;
            r.reason = schematicReason;
            r.contentType = "application/json";
            r.body = schematic;
        } else if (req.target == "/image/abc123/v1.7.0/kernel-amd64") {
            r.status = kernelStatus;
            r.reason = kernelReason;
            // empty comes before the status check. Otherwise a status other than 200 sends a short
            // text in place of the kernel.
            r.body = empty ? "" : kernelStatus == 200 ? kernel() : "not found\n";
            r.delayMs = kernelDelayMs;
            r.headers = kernelHeaders;
            r.trickleMs = kernelTrickleMs;
        } else if (req.target == "/moved/kernel") {
            // The target of a redirect: it answers 200 with the kernel whatever kernelStatus says.
            r.body = kernel();
        } else if (req.target == "/image/abc123/v1.7.0/initramfs-amd64.xz") {
            r.body = empty ? "" : initramfs();
            r.cutAt = cutInitramfs;
        } else if (req.target == "/image/abc123/v1.7.0/kernel-arm64" ||
                   req.target == "/image/abc123/v1.7.0/initramfs-arm64.xz") {
            // The body names the address it was fetched from, so comparing the saved file also
            // checks which URL was used.
            r.body = "arm64:" + req.target;
        } else {
            r.status = 404;
            r.reason = "Not Found";
            r.body = "404\n";
        }
        return r;
    }

    // The loader's path is part of its content, which tells /ipxe.efi and /arm64-efi/ipxe.efi
    // apart although their file names are the same.
    PeerReply ipxe(const PeerRequest& req) {
        std::lock_guard lock(mu);
        PeerReply r;
        if (req.target == "/ipxe.efi" || req.target == "/undionly.kpxe" ||
            req.target == "/arm64-efi/ipxe.efi") {
            r.body = empty ? "" : loader(req.target);
        } else {
            r.status = 404;
            r.reason = "Not Found";
        }
        return r;
    }
};

// The order of the members matters. The peers' handlers use sites, so it is built before them and
// destroyed after them; the server comes last and is stopped first, while both peers still exist.
struct PXE {
    Sites sites;
    Peer factory{[this](const PeerRequest& r) { return sites.factory(r); }};
    Peer ipxe{[this](const PeerRequest& r) { return sites.ipxe(r); }};
    std::unique_ptr<Running> server;

    explicit PXE(const std::string& yaml = "\x01complete",
                 std::map<std::string, std::string> env = {}) {
        ServerOptions opts;
        // One factory address ends in a slash and the other does not. Since Sites compares targets
        // exactly, a doubled slash in a download address would end in a 404.
        opts.env = {{"OSTRA_IMAGE_FACTORY_URL", factory.url()},
                    {"OSTRA_PXE_FACTORY_URL", factory.url() + "/"},
                    {"OSTRA_IPXE_URL", ipxe.url()}};
        // insert keeps existing keys, so env can add variables but cannot replace the three
        // addresses above.
        opts.env.insert(env.begin(), env.end());
        server = std::make_unique<Running>(yaml, opts);
    }
    std::string talos() const { return server->Data() + "/assets/talos"; }
    std::string tftp() const { return server->Data() + "/assets/tftp"; }
    // The POST is answered when the download has ended, so on return the files can be checked at
    // once.
    Reply Run() const { return server->Do("POST", "/api/v1/pxe/assets"); }

    // Borrows sites.tag to work out what a run with that tag must have stored, then puts it back.
    // mu is held throughout, so no peer can answer with the borrowed tag. EXPECT checks do not
    // return early, so the tag is restored even after a mismatch.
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
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before a test compares them with a
    // fixed list.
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
    // An assertion and not an expectation, because the next lines index the first element.
    ASSERT_GE(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/schematics");
    EXPECT_EQ(reqs[0].contentType, "text/yaml");
    EXPECT_EQ(reqs[0].body, kSchematicBody);
    std::string log = p.server->server->Log();
    for (const std::string& line : {"Downloading Talos assets to: " + p.talos() + "\n",
                                    std::string("Created Talos schematic with ID: abc123\n"),
                                    std::string("Successfully downloaded PXE assets\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    {
        std::lock_guard lock(p.sites.mu);
        p.sites.tag = "two";
    }
    // With the script deleted, its presence afterwards proves that the second run wrote it again.
    std::filesystem::remove(p.talos() + "/boot.ipxe");
    EXPECT_EQ(p.Run().status, 200);
    p.expectFiles("two");
    // The exact list also shows that no temporary file is left beside the finished ones.
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"initramfs.xz", "vmlinuz"}));
    EXPECT_EQ(listDir(p.tftp()),
              (std::vector<std::string>{"ipxe-arm64.efi", "ipxe.efi", "undionly.kpxe"}));
}

TEST(PXE, UnknownVersionFailsAtTheKernel) {
    PXE p;
    p.sites.kernelStatus = 404;
    p.sites.kernelReason = "Not Found";
    auto r = p.Run();
    // The prefix ends with the closing quote of the JSON string, so the reason must stop there and
    // not merely begin this way.
    ExpectFailure(r, 500, "Failed to download PXE assets",
                  "downloading kernel: bad status: 404 Not Found\"");
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: bad status: 404 Not Found\n"));
    // The directory is made before the transfer and stays empty. Without a tftp directory or a
    // request to the iPXE site, it is clear that the run stopped at the kernel.
    EXPECT_TRUE(std::filesystem::is_directory(p.talos() + "/amd64"));
    EXPECT_TRUE(listDir(p.talos() + "/amd64").empty());
    EXPECT_FALSE(Exists(p.tftp()));
    EXPECT_TRUE(p.ipxe.Requests().empty());
}

TEST(PXE, StatusNamesTheFetchedVersionAndGoesStaleWhenTheConfigurationMovesOn) {
    PXE p;
    auto tail = [&] {
        std::string body = p.server->Do("GET", "/api/v1/pxe/status").body;
        // Cuts off the file list, which varies, and keeps the members from "complete" on. If the
        // text is missing, npos + 1 is 0 and the whole body comes back, so the failed comparison
        // shows it.
        return body.substr(body.find(",\"complete\":") + 1);
    };
    ASSERT_EQ(p.Run().status, 200);
    EXPECT_EQ(
        tail(),
        "\"complete\":true,\"schematic\":\"abc123\",\"stale\":false,\"version\":\"v1.7.0\"}\n");
    std::string yaml = ReadFile(p.server->ConfigPath());
    // Six is the length of "v1.7.0". The peer has no files for v1.8.0, so the next run gets 404
    // for its kernel.
    yaml.replace(yaml.find("v1.7.0"), 6, "v1.8.0");
    ASSERT_EQ(p.server->Do("PUT", "/api/v1/config/yaml", yaml).status, 200);
    // The files on disk have not changed: version still names what was fetched, and the set is
    // stale because the configuration now asks for another one.
    EXPECT_EQ(
        tail(),
        "\"complete\":false,\"schematic\":\"abc123\",\"stale\":true,\"version\":\"v1.7.0\"}\n");
    // A kernel the factory does not have leaves the files, and what they are, as they were.
    ASSERT_EQ(p.Run().status, 500);
    EXPECT_EQ(
        tail(),
        "\"complete\":false,\"schematic\":\"abc123\",\"stale\":true,\"version\":\"v1.7.0\"}\n");
}

TEST(PXE, SchematicAnswerThatIsNotJSON) {
    PXE p;
    p.sites.schematic = "<html>502 Bad Gateway</html>";
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: decoding schematic response: invalid character '<' looking for beginning of value\n"));
    // The one request is the POST for the schematic itself.
    EXPECT_EQ(p.factory.Requests().size(), 1u);  // nothing downloaded
    EXPECT_TRUE(p.ipxe.Requests().empty());
    EXPECT_TRUE(listDir(p.talos() + "/amd64").empty());
}

TEST(PXE, SchematicServiceUnreachable) {
    // The port was free a moment ago and nothing is started on it, so connecting is refused.
    int closed = FreePort();
    ServerOptions opts;
    opts.env = {{"OSTRA_IMAGE_FACTORY_URL", "http://127.0.0.1:" + std::to_string(closed)}};
    Running s("\x01complete", opts);
    EXPECT_EQ(s.Do("POST", "/api/v1/pxe/assets").status, 500);
    // The expected text stops after the colon, because what follows is the transport's own
    // wording.
    EXPECT_TRUE(s.server->WaitLog(
        "Failed to download PXE assets: creating Talos schematic: Post \"http://127.0.0.1:" +
        std::to_string(closed) + "/schematics\": "));
}

TEST(PXE, TransferCutMidBodyKeepsThePreviousFile) {
    PXE p;
    ASSERT_EQ(p.Run().status, 200);
    {
        std::lock_guard lock(p.sites.mu);
        p.sites.tag = "two";
        // The peer announces the 13 bytes of "initramfs-two" and hangs up after 5.
        p.sites.cutInitramfs = 5;
    }
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(
        p.server->server->WaitLog("Failed to download PXE assets: downloading initramfs: Get \"" +
                                  p.factory.url() + "/image/abc123/v1.7.0/initramfs-amd64.xz\": "));
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/initramfs.xz"), "initramfs-one");  // the old file, whole
    // The kernel is fetched first and arrived whole, so it is already the new one when the
    // initramfs fails. Files are replaced one by one, not as a set.
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/vmlinuz"), "kernel-two" + std::string(3 << 20, 'k'));
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"initramfs.xz", "vmlinuz"}));
    // A new kernel beside an old initramfs: a set of no known version.
    std::string status = p.server->Do("GET", "/api/v1/pxe/status").body;
    // Two runs are mixed on disk, so neither version nor schematic can be named: both are null and
    // the set counts as stale.
    EXPECT_NE(status.find("\"complete\":false,\"schematic\":null,\"stale\":true,\"version\":null}"),
              std::string::npos)
        << status;
}

TEST(PXE, FirstTransferCutLeavesNoFile) {
    PXE p;
    p.sites.cutInitramfs = 3;
    EXPECT_EQ(p.Run().status, 500);
    // The kernel stays because it was complete before the cut; no shortened initramfs appears
    // under its final name.
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"vmlinuz"}));
}

TEST(PXE, IncompleteConfigurationCreatesNothing) {
    Sites sites;
    Peer factory([&](const PeerRequest& r) { return sites.factory(r); });
    // The port is chosen here because the text below has to contain it, and Running must be given
    // the same one.
    int port = FreePort();
    ServerOptions opts;
    opts.env = {{"OSTRA_IMAGE_FACTORY_URL", factory.url()}};
    Running s("server:\n  port: " + std::to_string(port) +
                  "\n  host: 127.0.0.1\ncloud:\n  domain: example.com\n",
              opts, port);
    auto r = s.Do("POST", "/api/v1/pxe/assets");
    // Domain alone is not enough for a download. The refusal comes before any directory is made
    // and before the factory is asked.
    EXPECT_EQ(r.status, 412);
    EXPECT_EQ(r.body, "No configuration available. Please configure the system first.\n");
    EXPECT_FALSE(Exists(s.Data() + "/assets/talos"));
    EXPECT_TRUE(factory.Requests().empty());
}

TEST(PXE, LongDownloadDoesNotStallOtherRequests) {
    PXE p;
    // The kernel's answer is held back for three seconds. After the 200 ms pause, about 2.8
    // seconds remain for the twenty requests of the loop.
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
    // Six spaces put the key under talos, where the text from CompleteYAML ends.
    std::string yaml = CompleteYAML(port) + "      architectures: [amd64, arm64]\n";
    ASSERT_EQ(p.server->Do("PUT", "/api/v1/config/yaml", yaml).status, 200);
    ASSERT_EQ(p.Run().status, 200);
    EXPECT_EQ(ReadFile(p.talos() + "/arm64/vmlinuz"), "arm64:/image/abc123/v1.7.0/kernel-arm64");
    EXPECT_EQ(ReadFile(p.talos() + "/arm64/initramfs.xz"),
              "arm64:/image/abc123/v1.7.0/initramfs-arm64.xz");
    std::string script = ReadFile(p.talos() + "/boot.ipxe");
    // The label must be followed directly by a kernel line. In a script for amd64 alone, as in
    // kBootScript, an echo and a failing exit stand there instead.
    EXPECT_NE(script.find(":arm64\nkernel http://192.168.8.50/arm64/vmlinuz initrd=initramfs.xz "),
              std::string::npos)
        << script;
    auto status = p.server->Do("GET", "/api/v1/pxe/status").body;
    EXPECT_NE(status.find("\"path\":\"talos/arm64/initramfs.xz\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"architectures\":[\"amd64\",\"arm64\"]"), std::string::npos);
    EXPECT_TRUE(status.ends_with("\"stale\":false,\"version\":\"v1.7.0\"}\n")) << status;

    // An architecture nobody builds for stops the run before anything is fetched.
    ASSERT_EQ(p.server
                  ->Do("PUT", "/api/v1/config/yaml",
                       CompleteYAML(port) + "      architectures: [riscv]\n")
                  .status,
              200);
    // The count is taken before the run and compared after it, which shows that not even the
    // schematic was asked for.
    size_t asked = p.factory.Requests().size();
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: cluster.nodes.talos.architectures: unknown architecture riscv (amd64 and arm64 are known)\n"));
    EXPECT_EQ(p.factory.Requests().size(), asked);
}

// The restart has a worker of its own and a time limit: a hung one holds up no download,
// and the overview learns how it went.
TEST(PXE, HungRestartHoldsUpNoDownloadAndIsReported) {
    // Declared before the server, so the script and its flag files are still there until the
    // server has been stopped.
    TempDir sudoDir;
    std::string bin = sudoDir.path + "/bin";
    std::filesystem::create_directories(bin);
    // Hangs while the file "hang" exists, as a sudo waiting on something would.
    WriteFile(bin + "/sudo",
              "#!/bin/sh\nif [ -e '" + sudoDir.path +
                  "/hang' ]; then echo 'waiting for the job' >&2; exec sleep 60; fi\n"
                  "echo \"Job for dnsmasq.service failed.\" >&2\n[ -e '" +
                  sudoDir.path + "/fail' ] && exit 1\nexit 0\n",
              0755);
    WriteFile(sudoDir.path + "/hang", "");
    // The fake sudo comes first in PATH and the rest stays behind it, so the script still finds
    // sleep. The limit is 3 seconds, which returns in the message as "within 3s".
    PXE p("\x01complete",
          {{"PATH", bin + ":" + std::getenv("PATH")}, {"OSTRA_CENTRAL_RESTART_TIMEOUT", "3"}});
    auto status = [&] { return p.server->Do("GET", "/api/v1/dnsmasq/status").body; };
    EXPECT_EQ(status(), "{\"lastRestart\":null,\"restartPending\":false,\"written\":false}\n");

    auto restart = std::async(std::launch::async,
                              [&] { return p.server->Do("POST", "/api/v1/dnsmasq/restart"); });
    // Gives the restart time to reach the hanging script before the download begins.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(p.Run().status, 200);
    // The download must be finished while the restart still hangs, so it has to fit into the
    // roughly 2.8 seconds left of the limit.
    EXPECT_EQ(restart.wait_for(0s), std::future_status::timeout)
        << "the download waited for the restart";
    ExpectFailure(restart.get(), 500, "Failed to restart dnsmasq service",
                  "failed to restart dnsmasq: did not finish within 3s\"");
    std::string after = status();
    // The time differs with each run, so only the start of the year is compared.
    EXPECT_TRUE(after.starts_with("{\"lastRestart\":{\"at\":\"20")) << after;
    // A restart that failed leaves the file written and the restart still pending.
    EXPECT_TRUE(after.ends_with(
        ",\"detail\":\"failed to restart dnsmasq: did not finish within 3s\",\"ok\":false},"
        "\"restartPending\":true,\"written\":true}\n"))
        << after;

    // What sudo says is the reason.
    std::filesystem::remove(sudoDir.path + "/hang");
    // With "hang" gone and "fail" present, the script writes its line to standard error and exits
    // with 1, and both turn up in the reason.
    WriteFile(sudoDir.path + "/fail", "");
    ExpectFailure(p.server->Do("POST", "/api/v1/dnsmasq/restart"), 500,
                  "Failed to restart dnsmasq service",
                  "failed to restart dnsmasq: exit status 1: Job for dnsmasq.service failed.\"");

    std::filesystem::remove(sudoDir.path + "/fail");
    // The script still writes its failure line but exits with 0. The detail is "" below, so the
    // exit status decides and the text counts only on failure.
    EXPECT_EQ(p.server->Do("POST", "/api/v1/dnsmasq/restart").status, 200);
    EXPECT_TRUE(status().ends_with(
        "\"detail\":\"\",\"ok\":true},\"restartPending\":false,\"written\":true}\n"))
        << status();
    // A change rewrites the file: a restart is pending again, and stays known across a server
    // restart.
    std::string yaml = ReadFile(p.server->ConfigPath());
    // Eleven is the length of "example.com"; the first occurrence in the file is replaced.
    yaml.replace(yaml.find("example.com"), 11, "other.example");
    ASSERT_EQ(p.server->Do("PUT", "/api/v1/config/yaml", yaml).status, 200);
    // A new process starts in the same directory, so what it reports about the last restart and
    // the pending one must have come from disk.
    p.server->Restart();
    EXPECT_TRUE(status().ends_with("\"ok\":true},\"restartPending\":true,\"written\":true}\n"))
        << status();
}

TEST(PXE, EmptyAnswersKeepTheAssets) {
    PXE p;
    ASSERT_EQ(p.Run().status, 200);
    p.sites.empty = true;
    auto r = p.Run();
    // The quotes around the address carry a backslash here because the prefix is compared with
    // JSON text; the log line below has them plain.
    ExpectFailure(r, 500, "Failed to download PXE assets",
                  "downloading kernel: Get \\\"" + p.factory.url() +
                      "/image/abc123/v1.7.0/kernel-amd64\\\": empty body");
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: Get \"" + p.factory.url() +
        "/image/abc123/v1.7.0/kernel-amd64\": empty body\n"));
    // Status 200 with no body is treated as a failure, and the files of the first run stay as they
    // were.
    p.expectFiles("one");
    EXPECT_EQ(listDir(p.talos() + "/amd64"), (std::vector<std::string>{"initramfs.xz", "vmlinuz"}));
}

TEST(PXE, SchematicIdAndVersionMustStayOnePathSegment) {
    // The id comes from the factory, the version from the configuration: either once went
    // into the download addresses as it was.
    struct Case {
        // answer is sent by the factory and reason is what the log must say. A null id and a
        // missing one both count as empty, and 257 letters are one more than the longest id
        // allowed.
        std::string answer, reason;
    } cases[] = {
        {R"({"id":"abc?x=1#frag"})", R"(invalid schematic ID: "abc?x=1#frag")"},
        {R"({"id":"abc\u0000def"})", R"(invalid schematic ID: "abc\u0000def")"},
        {R"({"id":"../../../etc"})", R"(invalid schematic ID: "../../../etc")"},
        {R"({"id":"abc\nForged line"})", R"(invalid schematic ID: "abc\nForged line")"},
        {R"({"id":"a b"})", R"(invalid schematic ID: "a b")"},
        {R"({"id":null})", "schematic ID is empty"},
        {R"({"other":1})", "schematic ID is empty"},
        {"{\"id\":\"" + std::string(257, 'a') + "\"}", "schematic ID is longer than 256 bytes"},
    };
    PXE p;
    for (auto& c : cases) {
        p.sites.schematic = c.answer;
        EXPECT_EQ(p.Run().status, 500) << c.answer;
        EXPECT_TRUE(p.server->server->WaitLog(
            "Failed to download PXE assets: decoding schematic response: " + c.reason + "\n"))
            << p.server->server->Log();
    }
    // Only schematic requests were made, so none of these ids became part of a download address.
    for (auto& req : p.factory.Requests()) EXPECT_EQ(req.target, "/schematics");
    EXPECT_TRUE(p.ipxe.Requests().empty());
    // The newline inside the id must appear escaped; written raw, it would begin a log line of its
    // own.
    EXPECT_EQ(p.server->server->Log().find("\nForged line"), std::string::npos);

    std::string yaml = CompleteYAML(p.server->port);
    // A slash, a question mark and two dots would each change the address. The configuration is
    // still accepted with 200: the version is checked when a download is started.
    for (std::string version : {"v1.7.0/../../x", "v1.7.0?y", ".."}) {
        std::string bad = yaml;
        bad.replace(bad.find("v1.7.0"), 6, version);
        ASSERT_EQ(p.server->Do("PUT", "/api/v1/config/yaml", bad).status, 200);
        size_t before = p.factory.Requests().size();
        EXPECT_EQ(p.Run().status, 500) << version;
        EXPECT_TRUE(p.server->server->WaitLog(
            "Failed to download PXE assets: invalid Talos version: \"" + version + "\"\n"));
        // The version is refused before the schematic is requested, so the count does not move.
        EXPECT_EQ(p.factory.Requests().size(), before) << "no request with " << version;
    }
}

TEST(PXE, PeerTextsReachTheLogWithoutControlCharacters) {
    PXE p;
    p.sites.kernelStatus = 404;
    // Escape, carriage return and bell each become one question mark in the log, while the
    // printable "[2J" after the escape stays, giving "Not Found?[2J?Forged? line".
    p.sites.kernelReason = "Not Found\x1b[2J\rForged\x07 line";
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: bad status: 404 Not Found?[2J?Forged? line\n"));
    std::string log = p.server->server->Log();
    EXPECT_EQ(log.find_first_of("\x1b\r\x07"), std::string::npos);
}

TEST(PXE, RedirectsOnlyToHTTP) {
    PXE p;
    ASSERT_EQ(p.Run().status, 200);
    {
        std::lock_guard lock(p.sites.mu);
        p.sites.tag = "two";
        p.sites.kernelStatus = 302;
        p.sites.kernelReason = "Found";
        // Port 1 is not meant to be reached: the expected error is about the protocol, before any
        // connection matters.
        p.sites.kernelHeaders = {"Location: ftp://127.0.0.1:1/kernel"};
    }
    EXPECT_EQ(p.Run().status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: Get \"" + p.factory.url() +
        "/image/abc123/v1.7.0/kernel-amd64\": Protocol \"ftp\" not supported"))
        << p.server->server->Log();
    // The refused redirect leaves the kernel of the first run in place, although the tag is
    // already "two".
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/vmlinuz"), "kernel-one" + std::string(3 << 20, 'k'));
    // A redirect over HTTP is followed as before.
    {
        std::lock_guard lock(p.sites.mu);
        // A path without a host is resolved against the factory's own address and leads to
        // /moved/kernel. kernelStatus is still 302, so a new kernel on disk shows that the
        // redirect was followed.
        p.sites.kernelHeaders = {"Location: /moved/kernel"};
    }
    EXPECT_EQ(p.Run().status, 200);
    EXPECT_EQ(ReadFile(p.talos() + "/amd64/vmlinuz"), "kernel-two" + std::string(3 << 20, 'k'));
}

TEST(PXE, ATricklingPeerIsGivenUpOnAndOneDownloadRunsAtATime) {
    PXE p("\x01complete", {{"OSTRA_DOWNLOAD_LOW_SPEED_TIME", "2"}});
    // The rate is far below the 1024 bytes a second named in the error, so the transfer is given
    // up after the two seconds set above instead of running for days.
    p.sites.kernelTrickleMs = 500;  // 2 bytes a second
    auto first = std::async(std::launch::async, [&] { return p.Run(); });
    // This line is logged before the kernel is fetched, so once it appears the first run is surely
    // under way and the second request meets it.
    ASSERT_TRUE(p.server->server->WaitLog("Created Talos schematic with ID: abc123"));
    auto second = p.Run();
    // The second request is refused and not queued, and other routes go on answering.
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "A download is already running\n");
    EXPECT_EQ(p.server->Do("GET", "/api/v1/health").status, 200);
    auto r = first.get();
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(p.server->server->WaitLog(
        "Failed to download PXE assets: downloading kernel: Get \"" + p.factory.url() +
        "/image/abc123/v1.7.0/kernel-amd64\": Operation too slow. Less than 1024 "
        "bytes/sec transferred the last 2 seconds\n"))
        << p.server->server->Log();
    // The slot is free again once the download has ended.
    p.sites.kernelTrickleMs = 0;
    EXPECT_EQ(p.Run().status, 200);
    // The tag was not changed, so the completed run stores the contents marked "one".
    p.expectFiles("one");
}

TEST(PXE, SchematicRefusalsNameTheirStatus) {
    struct Case {
        int status;
        // reason is the text on the peer's status line and logged is how the server's message must
        // begin. The 503 case sends no reason and a valid id: the log must still name the status
        // in words, and the id must not be used. 2 << 20 is 2 MiB, over the limit of 1 MiB; 500 <<
        // 10 is 512000 bytes, under it, so that answer reaches the parser.
        std::string reason, body, logged;
    } cases[] = {
        {404, "Not Found", "no such route", "creating Talos schematic: bad status: 404 Not Found"},
        {500, "Internal Server Error", "no",
         "creating Talos schematic: bad status: 500 Internal Server Error"},
        {503, "", "{\"id\":\"abc123\"}",
         "creating Talos schematic: bad status: 503 Service Unavailable"},
        {200, "OK", "{\"id\":\"" + std::string(2 << 20, 'a') + "\"}",
         "creating Talos schematic: Post \""},
        // A parse error quotes what it last read: bounded, however long the answer.
        {200, "OK", "\"\x1b" + std::string(500 << 10, 'a'), "decoding schematic response: "},
    };
    PXE p;
    for (auto& c : cases) {
        p.sites.schematicStatus = c.status;
        p.sites.schematicReason = c.reason;
        p.sites.schematic = c.body;
        EXPECT_EQ(p.Run().status, 500) << c.status;
        // The log grows over all cases and WaitLog searches the whole of it, so each case needs a
        // text of its own.
        EXPECT_TRUE(p.server->server->WaitLog("Failed to download PXE assets: " + c.logged))
            << p.server->server->Log();
    }
    EXPECT_TRUE(p.server->server->WaitLog("/schematics\": answer larger than 1 MiB\n"));
    std::istringstream lines(p.server->server->Log());
    // Holds for each line logged so far, including those about the two very long answers; a
    // failure prints only the first 300 characters.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
    EXPECT_EQ(p.server->server->Log().find("invalid literal"), std::string::npos);
    // No run got past the schematic, so the iPXE site was not asked for anything.
    EXPECT_TRUE(p.ipxe.Requests().empty());
}
