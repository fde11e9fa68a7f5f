// The real server binary against requests that once killed it or slipped a request past
// it: after each, the server must still answer GET /api/v1/health.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

#include "tests/api/fixture.hpp"
#include "tests/support/loopback.hpp"

using namespace apitest;

namespace {

// sendRaw sends raw bytes on a fresh connection and reads until the server hangs up.
std::string sendRaw(int port, const std::string& bytes) {
    int fd = ostra::test::connectLoopback(port);
    if (fd < 0) return "";
    ostra::test::setReceiveTimeout(fd, std::chrono::seconds(10));
    ostra::test::sendAll(fd, bytes);
    std::string out = ostra::test::readToEnd(fd);
    ::close(fd);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void expectHealthy(const Running& s) {
    auto r = s.Do("GET", "/api/v1/health");
    EXPECT_EQ(r.status, 200) << s.server->Log();
    EXPECT_EQ(r.body, "{\"service\":\"ostra-cloud-central\",\"status\":\"healthy\"}\n");
}

// nested is depth arrays, or depth objects of one member each, around a number.
std::string nested(size_t depth, bool objects = false) {
    std::string out;
    for (size_t i = 0; i < depth; ++i) out += objects ? "{\"k\":" : "[";
    out += objects ? "1" : "";
    return out + std::string(depth, objects ? '}' : ']');
}

const std::string kHealth = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n";

}  // namespace

TEST(HostileServer, OversizedChunkedTrailersAreRefused) {
    Running s;
    struct Case {
        const char* name;
        std::string trailer;
    } cases[] = {
        {"one field of 64 KiB", "X-T: " + std::string(65535, 't') + "\r\n\r\n"},
        {"a trailer that never ends", "X-T: " + std::string(300000, 't')},
    };
    for (auto& c : cases) {
        std::string reply =
            sendRaw(s.port, kHealth + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + c.trailer);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << c.name << ": " << reply.substr(0, 80);
        expectHealthy(s);
    }
    // A trailer that fits is still read.
    std::string fine = sendRaw(
        s.port, kHealth + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\nX-T: " +
                    std::string(60000, 't') + "\r\n\r\n");
    EXPECT_TRUE(fine.starts_with("HTTP/1.1 200 ")) << fine.substr(0, 80);
    EXPECT_EQ(s.server->Log().find("connection failed"), std::string::npos) << s.server->Log();
}

TEST(HostileServer, DeepJSONIsInvalidJSON) {
    // Deep nesting followed by more members once overflowed the stack while the document
    // was built; any field, known or unknown, arrays and objects alike.
    struct Case {
        const char* method;
        std::string body;
    } cases[] = {
        {"POST", "{\"cloud\":{\"domain\":" + nested(100000) + "},\"cluster\":{}}"},
        {"POST", "{\"unknown\":" + nested(10000, true) + ",\"cluster\":{}}"},  // 10,001 levels
        {"PUT", "{\"cluster\":" + nested(20000) + ",\"server\":{}}"},
    };
    int port = FreePort();
    Running empty("server:\n  port: " + std::to_string(port) + "\n  host: 127.0.0.1\n", {},
                  port);  // nothing configured yet
    Running complete;
    for (auto& c : cases) {
        const Running& s = std::string(c.method) == "POST" ? empty : complete;
        auto r = s.Do(c.method, "/api/v1/config", c.body);
        EXPECT_EQ(r.status, 400) << c.method << " " << c.body.substr(0, 40);
        EXPECT_EQ(r.body, "Invalid JSON\n");
        expectHealthy(s);
    }
    // As deep as the limit allows, in a field nobody reads: accepted.
    auto r = empty.Do("POST", "/api/v1/config",
                      "{\"unknown\":" + nested(9999) + ",\"cloud\":{\"domain\":\"example.com\"}}");
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST(HostileServer, OnlyAFinalChunkedFramesABody) {
    // A coding the server ignored let Content-Length frame the body, and the bytes after
    // it ran as a request of their own.
    Running s;
    struct Case {
        const char* coding;
        const char* status;
    } cases[] = {
        {"xchunked", "400"},          {"gzip", "400"},          {"identity", "400"},
        {"chunked, identity", "400"}, {"gzip, chunked", "501"},
    };
    for (auto& c : cases) {
        for (bool withLength : {true, false}) {
            std::string body = withLength ? "hello" : "5\r\nhello\r\n0\r\n\r\n";
            std::string reply =
                sendRaw(s.port, "POST /api/v1/health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " +
                                    std::string(c.coding) + "\r\n" +
                                    (withLength ? "Content-Length: 5\r\n" : "") + "\r\n" + body +
                                    kHealth + "\r\n");
            EXPECT_EQ(count(reply, "HTTP/1.1 "), 1u) << c.coding << ": " << reply;
            // Next to Content-Length, a final chunked is a conflict: 400 rather than 501.
            std::string want = withLength ? "400" : c.status;
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + want + " "))
                << c.coding << (withLength ? " with length: " : ": ") << reply.substr(0, 60);
            EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
        }
    }
    // HTTP/1.0 has no chunked coding to frame with.
    std::string old = sendRaw(
        s.port, "POST /api/v1/health HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    EXPECT_TRUE(old.starts_with("HTTP/1.1 400 ")) << old;
    // The one coding understood still works, twice on one connection.
    std::string ok =
        sendRaw(s.port,
                "PUT /nothing HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n0\r\n\r\n" +
                    kHealth + "Connection: close\r\n\r\n");
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 404 ")) << ok;
    EXPECT_EQ(count(ok, "HTTP/1.1 200 OK"), 1u) << ok;
    expectHealthy(s);
}

TEST(HostileServer, ImpossiblePathsAreNotFound) {
    Running s;
    for (const std::string& path :
         std::vector<std::string>{"/index.html%00", "/a%00b/c", "/" + std::string(5000, 'a'),
                                  "/x/" + std::string(300, 'b')}) {
        auto r = s.Do("GET", path);
        EXPECT_EQ(r.status, 404) << path.substr(0, 40);
        EXPECT_EQ(r.body, "404 page not found\n");
    }
    expectHealthy(s);
}

TEST(HostileServer, StaleTemporaryFilesAreRemovedAtStart) {
    Running s;
    s.server.reset();
    // A process that has ended: its writes were cut short.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    std::string d = std::to_string(dead);
    std::string live = std::to_string(::getpid());
    std::filesystem::create_directories(s.Data() + "/assets/talos/amd64");
    const std::string stale[] = {
        s.Data() + "/.config.yaml.tmp-" + d + "-123-0",
        s.Data() + "/.dnsmasq.conf.tmp-" + d + "-123-7",
        s.Data() + "/assets/talos/amd64/.vmlinuz.tmp-" + d + "-9-1",
    };
    const std::string kept[] = {
        s.Data() + "/.config.yaml.tmp-" + live + "-123-0",  // its writer still runs
        s.Data() + "/.config.yaml.tmp-abc",                 // not one of the server's
        s.Data() + "/notes.tmp-" + d + "-1-2",
    };
    for (auto& p : stale) WriteFile(p, "half");
    for (auto& p : kept) WriteFile(p, "mine");
    s.Start();
    for (auto& p : stale) EXPECT_FALSE(Exists(p)) << p;
    for (auto& p : kept) EXPECT_TRUE(Exists(p)) << p;
    EXPECT_NE(s.server->Log().find("Removed 3 stale temporary files"), std::string::npos)
        << s.server->Log();
    expectHealthy(s);
}

TEST(HostileServer, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
    // A FIFO once held an I/O thread for every GET of it (and the start before listening);
    // a link to /dev/zero was read until the kernel ended the process.
    Running s;
    std::filesystem::create_directories(s.dir.path + "/static");
    ASSERT_EQ(::mkfifo((s.dir.path + "/static/pipe").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", s.dir.path + "/static/zero");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    const std::string notRegular = "read " + s.ConfigPath() + ": not a regular file\n";
    for (auto& c : cases) {
        std::filesystem::remove(s.ConfigPath());
        c.make(s.ConfigPath());
        // More GETs at once than the server has I/O threads, and health still answers.
        std::vector<std::future<Reply>> yaml, config;
        for (int i = 0; i < 32; ++i) {
            yaml.push_back(
                std::async(std::launch::async, [&] { return s.Do("GET", "/api/v1/config/yaml"); }));
            config.push_back(
                std::async(std::launch::async, [&] { return s.Do("GET", "/api/v1/config"); }));
        }
        for (auto& g : yaml) {
            auto r = g.get();
            EXPECT_EQ(r.status, 500) << c.name;
            EXPECT_EQ(r.body, "{\"detail\":\"" + notRegular.substr(0, notRegular.size() - 1) +
                                  "\",\"message\":\"Failed to read configuration file\"}\n");
        }
        for (auto& g : config)
            EXPECT_NE(g.get().body.find("\"configured\":false"), std::string::npos) << c.name;
        for (const char* path : {"/pipe", "/zero"})
            EXPECT_EQ(s.Do("GET", path).status, 404) << path;
        expectHealthy(s);
    }
    std::string log = s.server->Log();
    EXPECT_NE(log.find("Failed to read config file: " + notRegular), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load config from file: reading config file " + s.ConfigPath() +
                       ": " + notRegular),
              std::string::npos);
}
