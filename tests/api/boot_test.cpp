// The boot listener through the real binary: what nodes and firmware ask of it, and what
// the asset status says when it is up, moved, off or unable to bind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "fixture.hpp"
#include "tests/support/loopback.hpp"

using namespace apitest;

namespace {

// Starts the real server with a boot listener on its own port and checks it over HTTP. bootYAML
// writes the configuration and Booting starts a server with it and puts a kernel and a script into
// its data directory. Get and raw then talk to the boot port, while s->Do talks to the API port,
// where the status and the dnsmasq configuration are read. A test has to wait for the "Serving
// boot files" log line before it uses the boot port. An empty listen leaves the whole boot section
// out of the YAML.
std::string bootYAML(int apiPort, const std::string& listen, const std::string& dns = "127.0.0.1") {
    std::string boot = listen.empty() ? "" : "  boot:\n    listen: \"" + listen + "\"\n";
    return "server:\n  port: " + std::to_string(apiPort) + "\n  host: 127.0.0.1\n" + boot +
           "cloud:\n  domain: example.com\n  dns:\n    ip: " + dns +
           "\ncluster:\n  nodes:\n    talos:\n      version: v1.7.0\n";
}

// One running server together with what its boot port should serve. bootPort is picked before the
// constructor body runs, even when the caller passes a listen setting of its own; in that case the
// server is not told about it and Get has nothing to reach.
struct Booting {
    int bootPort = FreePort();
    std::string kernel;
    std::unique_ptr<Running> s;

    explicit Booting(const std::string& listen = "\x01port") {
        // FreePort may return the same number twice, so the API port is drawn again until it
        // differs from the boot port; with equal ports one of the two listeners could not bind.
        int api = FreePort();
        while (api == bootPort) api = FreePort();
        std::string setting =
            listen == "\x01port" ? "127.0.0.1:" + std::to_string(bootPort) : listen;
        s = std::make_unique<Running>(bootYAML(api, setting), ServerOptions{}, api);
        // Files are opened per request: they may appear after the start.
        std::mt19937 rng(7);
        // The size is 3145728 + 17 = 3145745 bytes, so the file does not end on a round block
        // boundary. The fixed seed gives the same bytes in each run, and the cast keeps the low 8
        // bits of each number.
        for (int i = 0; i < (3 << 20) + 17; ++i) kernel += static_cast<char>(rng());
        std::string talos = s->Data() + "/assets/talos";
        std::filesystem::create_directories(talos + "/amd64");
        WriteFile(talos + "/amd64/vmlinuz", kernel);
        WriteFile(talos + "/boot.ipxe", "#!ipxe\n");
    }
    Reply Get(const std::string& method, const std::string& target,
              const std::vector<std::string>& headers = {}) const {
        return Request(bootPort, method, target, "", headers);
    }
};

// raw sends bytes on one connection and reads until the server closes it.
std::string raw(int port, const std::string& bytes) {
    // A failed connect or send gives an empty string, which then fails the caller's check. Since
    // reading goes on until the server closes, a request sent through here must be one after which
    // the server ends the connection.
    int fd = ostra::test::connectLoopback(port);
    std::string out;
    if (fd >= 0 && ostra::test::sendAll(fd, bytes)) out = ostra::test::readToEnd(fd);
    if (fd >= 0) ::close(fd);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(BootListener, ServesTheBootFilesWholeAndInRanges) {
    Booting b;
    // A ready server does not prove that the boot port is open, since the API also runs when the
    // listener failed. The log line does.
    ASSERT_TRUE(
        b.s->server->WaitLog("Serving boot files on 127.0.0.1:" + std::to_string(b.bootPort)))
        << b.s->server->Log();
    const size_t n = b.kernel.size();
    auto whole = b.Get("GET", "/amd64/vmlinuz");
    ASSERT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes of random
    // bytes.
    EXPECT_TRUE(whole.body == b.kernel);
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.Header("Content-Type"), "application/octet-stream");
    auto head = b.Get("HEAD", "/amd64/vmlinuz");
    EXPECT_EQ(head.status, 200);
    // HEAD has to announce the full length although it sends no body.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(n));
    EXPECT_TRUE(head.body.empty());

    // With n = 3145745, "bytes=-5" asks for the last five bytes, so first is 3145740 and the
    // answer ends at byte 3145744. A start equal to n is one past the last byte and "bytes=-0"
    // asks for an empty tail; neither can be satisfied, which gives 416. In those rows first and
    // length are not used.
    struct Case {
        std::string range;
        int status;
        size_t first, length;  // the part expected (206) or the whole file (200)
    } cases[] = {
        {"bytes=0-9", 206, 0, 10},
        {"bytes=1000-", 206, 1000, n - 1000},
        {"bytes=-5", 206, n - 5, 5},
        {"bytes=10-99999999", 206, 10, n - 10},  // an end past the file is cut to it
        {"bytes=5-2", 200, 0, n},                // not a range: the whole file
        {"bytes=0-1,4-5", 200, 0, n},            // several ranges: the whole file
        {"items=0-1", 200, 0, n},
        {"bytes=" + std::to_string(n) + "-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
    };
    for (auto& c : cases) {
        auto r = b.Get("GET", "/amd64/vmlinuz", {"Range: " + c.range});
        EXPECT_EQ(r.status, c.status) << c.range;
        if (c.status == 416) {
            // A 416 names no part, only the size of the file, so that the client can ask again
            // with a range that fits.
            EXPECT_EQ(r.Header("Content-Range"), "bytes */" + std::to_string(n)) << c.range;
            continue;
        }
        EXPECT_TRUE(r.body == b.kernel.substr(c.first, c.length))
            << c.range << " got " << r.body.size();
        // The last position in Content-Range is inclusive, hence the - 1: ten bytes from 0 read
        // "bytes 0-9/3145745".
        if (c.status == 206) {
            EXPECT_EQ(r.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                     std::to_string(c.first + c.length - 1) + "/" +
                                                     std::to_string(n));
        }
    }
    // A resumed download whose file changed gets the whole new file.
    auto changed = b.Get("GET", "/amd64/vmlinuz",
                         {"Range: bytes=0-9", "If-Range: Mon, 01 Jan 2024 00:00:00 GMT"});
    EXPECT_EQ(changed.status, 200);
    // The date from the first answer matches the unchanged file, so the range is honoured this
    // time.
    auto same = b.Get("GET", "/amd64/vmlinuz",
                      {"Range: bytes=0-9", "If-Range: " + whole.Header("Last-Modified")});
    EXPECT_EQ(same.status, 206);

    auto script = b.Get("GET", "/boot.ipxe");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "#!ipxe\n");
    EXPECT_TRUE(b.s->server->WaitLog("Sent boot.ipxe to 127.0.0.1\n"));
}

TEST(BootListener, KnowsOnlyTheBootFiles) {
    Booting b;
    ASSERT_TRUE(b.s->server->WaitLog("Serving boot files on "));
    // Paths are matched as they are written. "/amd64/../boot.ipxe" and "/%62oot.ipxe" would both
    // name the script if dots were resolved or %62 decoded to "b", and they still get 404.
    for (std::string path : {"/api/v1/health", "/", "/amd64/", "/amd64/../boot.ipxe",
                             "/amd64//vmlinuz", "/config.yaml", "/arm64/vmlinuz", "/%62oot.ipxe"})
        EXPECT_EQ(b.Get("GET", path).status, 404) << path;
    auto post = b.Get("POST", "/boot.ipxe");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
    // A body is never read here.
    std::string answer =
        raw(b.bootPort, "GET /boot.ipxe HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
    EXPECT_TRUE(raw(b.bootPort, "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400 "));
    // The header value alone is 70 << 10 = 71680 bytes, which is over what the listener accepts.
    EXPECT_TRUE(
        raw(b.bootPort, "GET /boot.ipxe HTTP/1.1\r\nX: " + std::string(70 << 10, 'a') + "\r\n\r\n")
            .starts_with("HTTP/1.1 431 "));
    // Keep-alive: pipelined requests are answered in order on the one connection.
    std::string two = raw(b.bootPort,
                          "GET /boot.ipxe HTTP/1.1\r\nHost: x\r\n\r\n"
                          "HEAD /amd64/vmlinuz HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /boot.ipxe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // All three requests succeed, but the HEAD in the middle has no body, so the script's text
    // appears only twice. The last request asks for the connection to be closed, which lets raw
    // return.
    EXPECT_EQ(count(two, "HTTP/1.1 200 OK\r\n"), 3u) << two;
    EXPECT_EQ(count(two, "#!ipxe\n"), 2u);
    // HTTP/1.0 closes unless asked otherwise.
    EXPECT_EQ(count(raw(b.bootPort, "GET /boot.ipxe HTTP/1.0\r\n\r\n"), "Connection: close"), 1u);
}

TEST(BootListener, StatusAndURLsFollowTheSetting) {
    Booting b;
    ASSERT_TRUE(b.s->server->WaitLog("Serving boot files on "));
    std::string hostPort = "127.0.0.1:" + std::to_string(b.bootPort);
    auto status = b.s->Do("GET", "/api/v1/pxe/status");
    EXPECT_NE(
        status.body.find("\"listener\":{\"address\":\"" + hostPort +
                         "\",\"reason\":\"\",\"restartPending\":false,\"state\":\"listening\"}"),
        std::string::npos)
        << status.body;
    EXPECT_NE(status.body.find("\"url\":\"http://" + hostPort + "/boot.ipxe\""), std::string::npos);
    // A listener off port 80 puts host:port into dnsmasq.conf's URL.
    auto conf = b.s->Do("GET", "/api/v1/dnsmasq/config");
    EXPECT_NE(conf.body.find("dhcp-boot=tag:ipxe,http://" + hostPort + "/boot.ipxe\n"),
              std::string::npos)
        << conf.body;
    // Nothing of the API on the boot port, and the API still serves.
    EXPECT_EQ(b.Get("GET", "/api/v1/pxe/status").status, 404);

    // A new DNS address takes effect at the next start: until then a restart is pending.
    auto put = b.s->Do("PUT", "/api/v1/config/yaml", bootYAML(b.s->port, "", "127.0.0.2"));
    EXPECT_EQ(put.status, 200);
    status = b.s->Do("GET", "/api/v1/pxe/status");
    // The stored document now has no boot section either, so the wanted address is the DNS address
    // on port 80, while the running listener still holds the old one. That difference is what the
    // status reports.
    EXPECT_NE(status.body.find("\"restartPending\":true"), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"ready\":false"), std::string::npos);
}

TEST(BootListener, UnusableSettingsLeaveTheAPIServing) {
    // The boot port taken by someone else.
    int taken = ostra::test::listenLoopback(0, 1);
    // The system chose this port. The socket must stay open until the loop is done, or the first
    // case could bind the address.
    ASSERT_GE(taken, 0);
    std::string busy = "127.0.0.1:" + std::to_string(ostra::test::localPort(taken));

    // The url column shows the fallback. The busy address is well formed, so its URL keeps the
    // port even though binding failed. For "off" and for text that does not parse, the URL uses
    // the DNS address without a port.
    struct Case {
        std::string listen, state, reason, url;
    } cases[] = {
        {busy, "failed", "listen tcp " + busy + ": bind: address already in use",
         "http://" + busy + "/boot.ipxe"},
        {"off", "off", "turned off by server.boot.listen", "http://127.0.0.1/boot.ipxe"},
        {"nonsense", "failed", "server.boot.listen nonsense: want ip:port or off",
         "http://127.0.0.1/boot.ipxe"},
        {"127.0.0.1:99999", "failed", "server.boot.listen 127.0.0.1:99999: want ip:port or off",
         "http://127.0.0.1/boot.ipxe"},
    };
    for (auto& c : cases) {
        // Each case gets a server of its own, because the listen setting is applied at the start.
        Booting b(c.listen);
        ASSERT_TRUE(b.s->server->ready()) << c.listen << b.s->server->Log();
        EXPECT_EQ(b.s->Do("GET", "/api/v1/health").status, 200);
        auto status = b.s->Do("GET", "/api/v1/pxe/status").body;
        EXPECT_NE(status.find("\"reason\":\"" + c.reason + "\""), std::string::npos)
            << c.listen << status;
        EXPECT_NE(status.find("\"state\":\"" + c.state + "\""), std::string::npos)
            << c.listen << status;
        EXPECT_NE(status.find("\"url\":\"" + c.url + "\""), std::string::npos)
            << c.listen << status;
        EXPECT_NE(status.find("\"ready\":false"), std::string::npos);
        // Only a failure has to show up in the log as well; for "off" the reason is checked in the
        // status alone.
        if (c.state == "failed") {
            EXPECT_NE(b.s->server->Log().find(c.reason), std::string::npos) << b.s->server->Log();
        }
    }
    ::close(taken);
}
