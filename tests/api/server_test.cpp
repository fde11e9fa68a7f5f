// Black-box tests: the real binary on a loopback port in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "fixture.hpp"
#include "golden.hpp"
#include "tests/support/loopback.hpp"

using namespace apitest;
using namespace std::chrono_literals;

namespace {

const char* kCORS[][2] = {{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
                          {"Access-Control-Allow-Headers", "Content-Type, Authorization"}};

void expectCORS(const Reply& r) {
    for (auto& h : kCORS) EXPECT_EQ(r.Header(h[0]), h[1]) << h[0];
}

void expectError(const Reply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, message + "\n");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
}

void expectJSON(const Reply& r, const std::string& body) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, body + "\n");
}

std::string completeJSON(const std::string& domain, int port = 0) {
    std::string server =
        port ? "\"server\":{\"port\":" + std::to_string(port) + ",\"host\":\"127.0.0.1\"}," : "";
    return "{" + server + "\"cloud\":{\"domain\":\"" + domain + "\",\"internalDomain\":\"int." +
           domain +
           "\",\"dns\":{\"ip\":\"192.168.8.50\"},\"router\":{\"ip\":\"192.168.8.1\"},"
           "\"dhcpRange\":\"192.168.8.100,192.168.8.200\",\"dnsmasq\":{\"interface\":\"eth0\"}},"
           "\"cluster\":{\"endpointIp\":\"192.168.8.60\",\"nodes\":{\"talos\":{\"version\":\"v1.7.0\"}}}}";
}

}  // namespace

TEST(Startup, LogLinesAndListenAddress) {
    Running s;
    ASSERT_TRUE(s.server->ready()) << s.server->Log();
    std::string log = s.server->Log();
    std::vector<std::string> want = {
        "Running in development mode, using data directory: " + s.Data(),
        "Data directory structure initialized at: " + s.Data(),
        "Configuration loaded successfully",
        // The test's DNS address is not this machine's: the API serves on without the boot
        // listener.
        std::string(
            "Boot listener not started, nodes cannot fetch boot.ipxe: listen tcp 192.168.8.50:80: bind: ") +
            "cannot assign requested address",
        "Starting ostra-cloud-central server on 127.0.0.1:" + std::to_string(s.port),
    };
    std::istringstream lines(log);
    std::string line;
    const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    size_t i = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
        ASSERT_LT(i, want.size()) << log;
        EXPECT_EQ(m[1].str(), want[i++]);
    }
    EXPECT_EQ(i, want.size()) << log;
    for (auto dir : {"", "/logs", "/assets"}) {
        struct stat st {};
        ASSERT_EQ(::stat((s.Data() + dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

TEST(Startup, PortInUseIsFatal) {
    TempDir dir;
    int fd = ostra::test::listenLoopback(0, 1);
    ASSERT_GE(fd, 0);
    int port = ostra::test::localPort(fd);
    std::filesystem::create_directories(dir.path + "/.ostracloud");
    WriteFile(dir.path + "/.ostracloud/config.yaml", CompleteYAML(port));
    Server server(dir.path, port, ServerOptions{{}, false});
    EXPECT_EQ(server.Wait(5s), 1);
    ::close(fd);
    std::string log = server.Log();
    EXPECT_NE(log.find("Server failed to start:listen tcp 127.0.0.1:" + std::to_string(port) +
                       ": bind: address already in use\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
}

TEST(Startup, DataDirectoryFailureIsFatal) {
    TempDir dir;
    WriteFile(dir.path + "/.ostracloud", "not a directory");
    Server server(dir.path, FreePort(), ServerOptions{{}, false});
    EXPECT_EQ(server.Wait(5s), 1);
    EXPECT_NE(server.Log().find("Failed to initialize data directory: failed to create directory " +
                                dir.path + "/.ostracloud: mkdir " + dir.path +
                                "/.ostracloud: not a directory\n"),
              std::string::npos)
        << server.Log();
}

TEST(Routing, HealthAndStatus) {
    Running s;
    auto r = s.Do("GET", "/api/v1/health");
    expectJSON(r, R"({"service":"ostra-cloud-central","status":"healthy"})");
    expectCORS(r);

    const std::regex statusRe(
        R"re(^\{"status":"running","timestamp":(\d+),"uptime":"([0-9.]+)(ms|s|µs)","version":"1\.0\.0"\}\n$)re");
    auto first = s.Do("GET", "/api/status");
    std::smatch m1;
    ASSERT_TRUE(std::regex_match(first.body, m1, statusRe)) << first.body;
    std::this_thread::sleep_for(1s);
    auto second = s.Do("GET", "/api/status");
    std::smatch m2;
    ASSERT_TRUE(std::regex_match(second.body, m2, statusRe)) << second.body;
    EXPECT_EQ(m2[3].str(), "s");
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    long long t1 = std::stoll(m1[1].str()), t2 = std::stoll(m2[1].str());
    EXPECT_GE(t2 - t1, 1000);
    EXPECT_LT(t2 - t1, 3000);
    EXPECT_NEAR(static_cast<double>(now - t2), 0, 3000);
    double up1 = std::stod(m1[2].str()) / (m1[3].str() == "ms"  ? 1000
                                           : m1[3].str() == "s" ? 1
                                                                : 1e6);
    double up2 = std::stod(m2[2].str());
    // Both figures come from the server's clock at the same moments: they grow alike.
    EXPECT_NEAR((up2 - up1) * 1000, static_cast<double>(t2 - t1), 100);
}

TEST(Routing, MethodsPathsAndCORS) {
    Running s;
    std::filesystem::create_directories(s.dir.path + "/static/sub");
    WriteFile(s.dir.path + "/static/index.html", "<html>front end</html>\n");
    WriteFile(s.dir.path + "/static/app.js", "console.log(1)\n");
    // A restart is not needed: the static directory is read per request.
    auto options = s.Do("OPTIONS", "/api/v1/config");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.body, "");
    expectCORS(options);
    auto anyOptions = s.Do("OPTIONS", "/no/such/path");
    EXPECT_EQ(anyOptions.status, 200);
    expectCORS(anyOptions);

    struct Case {
        std::string method, target;
        int status;
    } notFound[] = {{"DELETE", "/api/v1/config", 404},  {"GET", "/api/v1/config/", 404},
                    {"POST", "/api/v1/health", 404},    {"POST", "/api/v1/config/yaml", 404},
                    {"GET", "/api/v1/pxe/assets", 404}, {"GET", "/missing.txt", 404},
                    {"PATCH", "/api/v1/config", 404},   {"GET", "/api/v1/dnsmasq/restart", 404}};
    for (auto& c : notFound) {
        auto r = s.Do(c.method, c.target);
        expectError(r, c.status, "404 page not found");
        expectCORS(r);
    }
    auto head = s.Do("HEAD", "/api/v1/health");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.body, "");

    auto index = s.Do("GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>front end</html>\n");
    EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
    expectCORS(index);
    auto js = s.Do("DELETE", "/app.js");  // the file handler serves any method
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.body, "console.log(1)\n");
    EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
    auto dir = s.Do("GET", "/sub");
    EXPECT_EQ(dir.status, 301);
    EXPECT_EQ(dir.Header("Location"), "sub/");
    auto indexRedirect = s.Do("GET", "/index.html");
    EXPECT_EQ(indexRedirect.status, 301);
    EXPECT_EQ(indexRedirect.Header("Location"), "./");
    auto listing = s.Do("GET", "/sub/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body, "<pre>\n</pre>\n");
}

TEST(Routing, UncleanPathsRedirectWithoutCORS) {
    Running s;
    struct Case {
        std::string target, location;
    } cases[] = {{"//api/v1/health", "/api/v1/health"},
                 {"/api/./v1/health", "/api/v1/health"},
                 {"/api/v1/x/../health?a=1&b=2", "/api/v1/health?a=1&b=2"},
                 {"/a//b/", "/a/b/"},
                 {"/..", "/"}};
    for (auto& c : cases) {
        for (std::string method : {"GET", "OPTIONS", "PUT"}) {
            auto r = s.Do(method, c.target);
            EXPECT_EQ(r.status, 301) << c.target;
            EXPECT_EQ(r.Header("Location"), c.location) << c.target;
            EXPECT_FALSE(r.Has("Access-Control-Allow-Origin")) << c.target;
        }
    }
    auto encoded = s.Do("GET", "/api/v1/%68ealth");
    EXPECT_EQ(encoded.status, 200);
}

TEST(ConfigAPI, CompleteConfiguration) {
    Running s;
    auto get = s.Do("GET", "/api/v1/config");
    expectJSON(get, "{\"config\":" + ExampleJSON(s.port) + ",\"configured\":true}");
    expectCORS(get);

    expectError(s.Do("POST", "/api/v1/config", "{}"), 409,
                "Configuration already exists. Use PUT to update.");
    expectError(s.Do("PUT", "/api/v1/config", "{\"server\":{\"port\":\"8080\"}}"), 400,
                "Invalid JSON");
    expectError(s.Do("PUT", "/api/v1/config", ""), 400, "Invalid JSON");
    expectError(s.Do("PUT", "/api/v1/config", "not json"), 400, "Invalid JSON");

    auto yaml = s.Do("GET", "/api/v1/config/yaml");
    EXPECT_EQ(yaml.status, 200);
    EXPECT_EQ(yaml.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(yaml.body, CompleteYAML(s.port));  // the bytes as they are, no defaults
}

TEST(ConfigAPI, UpdateKeepsWhatItDoesNotNameAndWritesDnsmasq) {
    Running s;
    ::chmod(s.ConfigPath().c_str(), 0640);
    auto put = s.Do("PUT", "/api/v1/config", completeJSON("example.com"));
    expectJSON(put, R"({"status":"updated"})");
    // The body names no server section: the stored listen address stays.
    const std::string saved =
        "ostracloud:\n    repository: \"\"\n    currentPhase: \"\"\n    completedPhases: []\n"
        "server:\n    port: " +
        std::to_string(s.port) +
        "\n    host: 127.0.0.1\n"
        "cloud:\n    domain: example.com\n    internalDomain: int.example.com\n"
        "    dns:\n        ip: 192.168.8.50\n    router:\n        ip: 192.168.8.1\n"
        "    dhcpRange: 192.168.8.100,192.168.8.200\n    dnsmasq:\n        interface: eth0\n"
        "cluster:\n    endpointIp: 192.168.8.60\n    nodes:\n        talos:\n            version: v1.7.0\n";
    EXPECT_EQ(ReadFile(s.ConfigPath()), saved);
    struct stat st {};
    ASSERT_EQ(::stat(s.ConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // replaced, permission bits kept
    // The file it replaced is kept, with its bits.
    EXPECT_EQ(ReadFile(s.ConfigPath() + ".prev"), CompleteYAML(s.port));
    ASSERT_EQ(::stat((s.ConfigPath() + ".prev").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFile(s.DnsmasqPath()), kDnsmasqExample);
    ASSERT_EQ(::stat(s.DnsmasqPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(s.server->WaitLog("Writing dnsmasq config to: " + s.DnsmasqPath()));
    // The YAML form is what Save wrote.
    EXPECT_EQ(s.Do("GET", "/api/v1/config/yaml").body, saved);
    // A change of one value keeps every other; the same document again keeps the older copy.
    expectJSON(s.Do("PUT", "/api/v1/config", "{\"cloud\":{\"domain\":\"only.example\"}}"),
               R"({"status":"updated"})");
    std::string one = saved;
    one.replace(one.find("domain: example.com"), 19, "domain: only.example");
    EXPECT_EQ(ReadFile(s.ConfigPath()), one);
    EXPECT_EQ(ReadFile(s.ConfigPath() + ".prev"), saved);
    expectJSON(s.Do("PUT", "/api/v1/config", "{}"), R"({"status":"updated"})");
    EXPECT_EQ(ReadFile(s.ConfigPath() + ".prev"), saved);
    EXPECT_NE(ReadFile(s.DnsmasqPath())
                  .find("local=/only.example/\naddress=/only.example/192.168.8.60\n"),
              std::string::npos);
    // Emptying a required value makes it incomplete: PUT is refused, POST fills it in.
    expectJSON(s.Do("PUT", "/api/v1/config", R"({"cloud":{"dns":{"ip":""}}})"),
               R"({"status":"updated"})");
    expectError(s.Do("PUT", "/api/v1/config", completeJSON("x")), 404,
                "No configuration exists. Use POST to create initial configuration.");
    expectJSON(s.Do("POST", "/api/v1/config", R"({"cloud":{"dns":{"ip":"192.168.8.51"}}})"),
               R"({"status":"created"})");
    EXPECT_NE(ReadFile(s.ConfigPath()).find("    domain: only.example\n"), std::string::npos);
    // POST does not write the dnsmasq file.
    EXPECT_NE(ReadFile(s.DnsmasqPath()).find("listen-address=\n"), std::string::npos);
}

TEST(ConfigAPI, ValuesWithLineBreaksStayOnTheirLine) {
    Running s;
    std::string body = completeJSON("example.com");
    body.replace(body.find("example.com"), 11, "evil.com\\nserver=6.6.6.6");
    expectJSON(s.Do("PUT", "/api/v1/config", body), R"({"status":"updated"})");
    std::string text = ReadFile(s.DnsmasqPath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 39) << text;
    EXPECT_EQ(text.find("\nserver=6.6.6.6\n"), std::string::npos);
}

TEST(ConfigAPI, RawYAML) {
    Running s;
    // What the loader refuses is refused, and nothing changes.
    struct Bad {
        std::string text, reason;
    } bad[] = {
        {"cloud: [unclosed\n", "Invalid YAML: yaml: line 1: did not find expected ',' or ']'"},
        {"server:\n  port: abc\n",
         "Invalid YAML: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abc` into int"}};
    for (auto& b : bad) {
        expectError(s.Do("PUT", "/api/v1/config/yaml", b.text), 400, b.reason);
        EXPECT_EQ(ReadFile(s.ConfigPath()), CompleteYAML(s.port));
        EXPECT_FALSE(Exists(s.ConfigPath() + ".prev"));
        EXPECT_FALSE(Exists(s.DnsmasqPath()));
    }
    EXPECT_EQ(s.Do("GET", "/api/v1/dnsmasq/config").body, kDnsmasqExample);

    // Good YAML: loaded with defaults, dnsmasq written even when incomplete.
    std::string text = "# hand-written\ncloud:\n  domain: yaml.example\n";
    expectJSON(s.Do("PUT", "/api/v1/config/yaml", text), R"({"status":"updated"})");
    EXPECT_EQ(s.Do("GET", "/api/v1/config/yaml").body, text);
    EXPECT_EQ(ReadFile(s.ConfigPath() + ".prev"), CompleteYAML(s.port));
    EXPECT_NE(ReadFile(s.DnsmasqPath()).find("local=/yaml.example/\n"), std::string::npos);
    expectJSON(
        s.Do("GET", "/api/v1/config"),
        R"({"configured":false,"message":"Configuration is incomplete. Please complete the setup."})");

    // The dnsmasq file cannot be replaced (a directory stands there): saved with a warning.
    std::filesystem::remove(s.DnsmasqPath());
    std::filesystem::create_directories(s.DnsmasqPath() + "/blocker");
    auto warn = s.Do("PUT", "/api/v1/config/yaml", CompleteYAML(s.port));
    EXPECT_EQ(warn.status, 200);
    EXPECT_NE(
        warn.body.find(
            R"({"status":"saved_with_warnings","warning":"Configuration saved but failed to update dnsmasq config: writing dnsmasq config: )"),
        std::string::npos)
        << warn.body;
    EXPECT_TRUE(
        s.server->WaitLog("Warning: Failed to update dnsmasq config: writing dnsmasq config: "));
    // And PUT of the JSON form fails on the same file after saving the configuration.
    ExpectFailure(s.Do("PUT", "/api/v1/config", completeJSON("saved.example")), 500,
                  "Failed to update dnsmasq config",
                  "writing dnsmasq config: rename " + s.DnsmasqPath() + ": is a directory\"");
    EXPECT_TRUE(s.server->WaitLog("Failed to update dnsmasq config: writing dnsmasq config: "));
    EXPECT_NE(ReadFile(s.ConfigPath()).find("domain: saved.example\n"), std::string::npos);
    // Memory follows the file that was written.
    EXPECT_NE(s.Do("GET", "/api/v1/dnsmasq/config").body.find("local=/saved.example/\n"),
              std::string::npos);

    // A hand edit reaches memory through GET of the JSON form; a broken one does not.
    WriteFile(s.ConfigPath(), CompleteYAML(s.port, "hand.example"));
    EXPECT_NE(s.Do("GET", "/api/v1/config").body.find("\"domain\":\"hand.example\""),
              std::string::npos);
    EXPECT_NE(s.Do("GET", "/api/v1/dnsmasq/config").body.find("local=/hand.example/\n"),
              std::string::npos);
    WriteFile(s.ConfigPath(), "cloud: [\n");
    expectJSON(
        s.Do("GET", "/api/v1/config"),
        R"({"configured":false,"message":"No configuration found. Please POST a configuration to /api/v1/config to get started."})");
    EXPECT_TRUE(s.server->WaitLog("Failed to load config from file: parsing config file: yaml:"));
    EXPECT_NE(s.Do("GET", "/api/v1/dnsmasq/config").body.find("local=/hand.example/\n"),
              std::string::npos);

    // Missing file.
    std::filesystem::remove(s.ConfigPath());
    expectError(s.Do("GET", "/api/v1/config/yaml"), 404, "Configuration file not found");
}

TEST(ConfigAPI, OversizedBodyIsRefusedAndChangesNothing) {
    Running s;
    std::string before = ReadFile(s.ConfigPath());
    std::string big(1024 * 1024 + 1, 'x');
    for (auto target : {"/api/v1/config/yaml", "/api/v1/config"}) {
        auto r = s.Do("PUT", target, big);
        EXPECT_EQ(r.status, 413) << target;
        EXPECT_EQ(ReadFile(s.ConfigPath()), before);
    }
    // Exactly the limit is accepted.
    std::string atLimit = CompleteYAML(s.port);
    atLimit += "# " + std::string(size_t{1024} * 1024 - atLimit.size() - 3, 'p') + "\n";
    ASSERT_EQ(atLimit.size(), 1024u * 1024u);
    expectJSON(s.Do("PUT", "/api/v1/config/yaml", atLimit), R"({"status":"updated"})");
    EXPECT_EQ(s.Do("GET", "/api/v1/health").status, 200);
}

TEST(ConfigAPI, WriteAndReadFailures) {
    Running s;
    // A directory where the file should be: reading and replacing it fail, with the reason.
    std::filesystem::remove(s.ConfigPath());
    std::filesystem::create_directories(s.ConfigPath() + "/blocker");
    ExpectFailure(s.Do("GET", "/api/v1/config/yaml"), 500, "Failed to read configuration file",
                  "read " + s.ConfigPath() + ": is a directory\"");
    EXPECT_TRUE(s.server->WaitLog("Failed to read config file: read " + s.ConfigPath() +
                                  ": is a directory\n"));
    ExpectFailure(s.Do("PUT", "/api/v1/config/yaml", "cloud: {}\n"), 500,
                  "Failed to write configuration file",
                  "rename " + s.ConfigPath() + ": is a directory\"");
    EXPECT_TRUE(s.server->WaitLog("Failed to write config file: rename " + s.ConfigPath() +
                                  ": is a directory\n"));
    // A change that cannot be saved changes nothing, in memory neither.
    ExpectFailure(s.Do("PUT", "/api/v1/config", completeJSON("memory.example")), 500,
                  "Failed to save config", "rename " + s.ConfigPath() + ": is a directory\"");
    EXPECT_TRUE(s.server->WaitLog("Failed to save config: rename " + s.ConfigPath() +
                                  ": is a directory\n"));
    EXPECT_EQ(s.Do("GET", "/api/v1/dnsmasq/config").body, kDnsmasqExample);
    EXPECT_FALSE(Exists(s.DnsmasqPath()));  // stopped before the dnsmasq file
    expectError(s.Do("POST", "/api/v1/config", completeJSON("post.example")), 409,
                "Configuration already exists. Use PUT to update.");
    // No temporary files are left behind.
    for (auto& e : std::filesystem::directory_iterator(s.Data()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(Dnsmasq, ConfigAndRestart) {
    TempDir sudoDir;
    std::string bin = FakeSudo(sudoDir.path, 0);
    Running s("\x01complete", ServerOptions{{{"PATH", bin + ":" + std::getenv("PATH")}}});
    auto get = s.Do("GET", "/api/v1/dnsmasq/config");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("Content-Type"), "text/plain");
    EXPECT_EQ(get.body, kDnsmasqExample);
    EXPECT_FALSE(Exists(s.DnsmasqPath()));  // GET writes nothing

    auto restart = s.Do("POST", "/api/v1/dnsmasq/restart");
    expectJSON(restart, R"({"status":"restarted"})");
    EXPECT_EQ(ReadFile(sudoDir.path + "/sudo.args"),
              "/usr/bin/systemctl\nrestart\ndnsmasq.service\n");
    EXPECT_EQ(ReadFile(s.DnsmasqPath()), get.body);
}

TEST(Dnsmasq, RestartFailureKeepsTheFile) {
    TempDir sudoDir;
    std::string bin = FakeSudo(sudoDir.path, 1);  // as when sudo wants a password
    Running s("\x01complete", ServerOptions{{{"PATH", bin + ":" + std::getenv("PATH")}}});
    ExpectFailure(s.Do("POST", "/api/v1/dnsmasq/restart"), 500, "Failed to restart dnsmasq service",
                  "failed to restart dnsmasq: exit status 1\"");
    EXPECT_TRUE(
        s.server->WaitLog("Failed to restart dnsmasq: failed to restart dnsmasq: exit status 1\n"));
    EXPECT_EQ(ReadFile(s.DnsmasqPath()), kDnsmasqExample);
}

TEST(Dnsmasq, WriteFailure) {
    Running s;
    std::filesystem::create_directories(s.DnsmasqPath() + "/x");
    ExpectFailure(s.Do("POST", "/api/v1/dnsmasq/restart"), 500, "Failed to update dnsmasq config",
                  "writing dnsmasq config: rename " + s.DnsmasqPath() + ": is a directory\"");
    EXPECT_TRUE(s.server->WaitLog("Failed to update dnsmasq config: writing dnsmasq config: "));
}

TEST(Dnsmasq, GeneratedFilePassesDnsmasqTest) {
    const char* dnsmasq = "/usr/sbin/dnsmasq";
    if (::access(dnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq-base is not installed";
    Running s;
    std::string text = s.Do("GET", "/api/v1/dnsmasq/config").body;
    ASSERT_EQ(text, kDnsmasqExample);
    std::string path = s.dir.path + "/generated.conf";
    WriteFile(path, text);
    std::string cmd = std::string(dnsmasq) + " --test --conf-file=" + path + " > " + s.dir.path +
                      "/dnsmasq.out 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << ReadFile(s.dir.path + "/dnsmasq.out");
    EXPECT_NE(ReadFile(s.dir.path + "/dnsmasq.out").find("syntax check OK"), std::string::npos);
}

TEST(Connections, IdleClientsDoNotDelayOthers) {
    Running s;
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        int fd = ostra::test::connectLoopback(s.port);
        ASSERT_GE(fd, 0);
        if (i % 2)
            (void)!::write(fd, "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n",
                           38);  // a head that never ends
        idle.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(s.Do("GET", "/api/v1/health").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (int fd : idle) ::close(fd);
}

TEST(Connections, KeepAliveServesManyRequests) {
    Running s;
    int fd = ostra::test::connectLoopback(s.port);
    ASSERT_GE(fd, 0);
    std::string req = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string all;
    for (int i = 0; i < 100; ++i) all += req;
    ASSERT_EQ(::write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::string got;
    char buf[65536];
    const std::string body = "{\"service\":\"ostra-cloud-central\",\"status\":\"healthy\"}\n";
    while (std::count(got.begin(), got.end(), '}') < 100) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t count = 0, pos = 0;
    while ((pos = got.find(body, pos)) != std::string::npos) ++count, pos += body.size();
    EXPECT_EQ(count, 100u);
}

// Development mode without a token: changes only from the server's own page.
TEST(DevelopmentMode, ChangesFromOtherSitesAreRefused) {
    Running s;
    const std::string port = std::to_string(s.port);
    const std::string forbidden =
        "Forbidden: without an API token, changes are accepted only from this server's own page";
    struct Case {
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {{}, 200},
        {{"Origin: http://127.0.0.1:" + port}, 200},
        {{"Origin: http://localhost:" + port, "Host: localhost:" + port}, 200},
        {{"Origin: http://192.168.8.50:" + port, "Host: 192.168.8.50:" + port},
         200},  // the DNS address
        {{"Origin: http://evil.example"}, 403},
        {{"Origin: http://127.0.0.1:1"}, 403},
        {{"Origin: https://127.0.0.1:" + port}, 403},
        {{"Origin: null"}, 403},
        {{"Host: evil.example:" + port}, 403},  // a page whose name was rebound to this address
    };
    for (auto& c : cases) {
        std::string before = ReadFile(s.ConfigPath());
        auto r =
            Request(s.port, "PUT", "/api/v1/config", completeJSON("changed.example"), c.headers);
        EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers[0]);
        if (c.status == 403) {
            expectError(r, 403, forbidden);
            EXPECT_EQ(ReadFile(s.ConfigPath()), before);
            auto preflight = Request(s.port, "OPTIONS", "/api/v1/config", "", c.headers);
            EXPECT_EQ(preflight.status, 403);
        }
    }
    EXPECT_TRUE(s.server->WaitLog("it does not come from this server's own page"));
    // Reads stay open to every origin.
    auto get = Request(s.port, "GET", "/api/v1/health", "", {"Origin: http://evil.example"});
    EXPECT_EQ(get.status, 200);
    expectCORS(get);

    // With a token the token decides, as in production.
    WriteFile(s.Data() + "/api-token", "secret-token-for-the-test\n", 0600);
    s.Restart();
    auto withToken =
        Request(s.port, "PUT", "/api/v1/config", completeJSON("token.example"),
                {"Origin: http://evil.example", "Authorization: Bearer secret-token-for-the-test"});
    EXPECT_EQ(withToken.status, 200) << withToken.body;
    EXPECT_EQ(
        Request(s.port, "OPTIONS", "/api/v1/config", "", {"Origin: http://evil.example"}).status,
        200);
}
