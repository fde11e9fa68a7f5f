// Starting without a usable configuration: the server listens on port 5055, on loopback in
// development mode without an API token. These tests need that port and run one at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fixture.hpp"
#include "tests/support/loopback.hpp"

using namespace apitest;
using ostra::test::portFree;

namespace {

// Starts the server in situations where its configuration file is absent, broken or not a regular
// file, and checks the log, the answers and the stored file. The port can't be chosen freely here,
// so each test skips when 5055 is taken, both before the start and again when the log shows that
// the bind failed. The first test is one long sequence in which each request depends on the state
// the earlier ones left. Errors are expected as plain text with a line break at the end, which is
// what this helper compares in full.
void expectError(const Reply& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, message + "\n");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
}

// Matches do not overlap, as the search goes on behind the last one. needle must not be empty, or
// the position would never advance.
size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = 0; (p = hay.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
    return n;
}

// skipIfTaken: another program got the port between the check and the start.
#define SKIP_IF_PORT_TAKEN(s)                                                      \
    do {                                                                           \
        std::this_thread::sleep_for(std::chrono::milliseconds(100));               \
        if ((s).server->Log().find("address already in use") != std::string::npos) \
            GTEST_SKIP() << "port 5055 was taken by another program";              \
    } while (0)

// Holds what a configuration needs to count as complete: a domain, a DNS address and a Talos
// version. It has no server section, which the PUT checks below rely on.
const std::string kComplete =
    R"({"cloud":{"domain":"example.com","dns":{"ip":"192.168.8.50"}},"cluster":{"nodes":{"talos":{"version":"v1.7.0"}}}})";

}  // namespace

TEST(DefaultPort, StateMachineFromNoConfiguration) {
    if (!portFree(5055)) GTEST_SKIP() << "port 5055 is in use";
    // The empty text means that no configuration file is written, so the server has to fall back
    // to its default port.
    Running s("", {}, 5055);
    // Comes before the ready check, so that losing the port to another program skips the test
    // instead of failing it.
    SKIP_IF_PORT_TAKEN(s);
    ASSERT_TRUE(s.server->ready()) << s.server->Log();
    std::string path = s.ConfigPath();
    EXPECT_NE(s.server->Log().find(
                  "No configuration found, starting with empty config: reading config file " +
                  path + ": open " + path + ": no such file or directory\n"),
              std::string::npos)
        << s.server->Log();
    EXPECT_NE(s.server->Log().find("Starting ostra-cloud-central server on 127.0.0.1:5055\n"),
              std::string::npos);

    // Absent.
    auto get = s.Do("GET", "/api/v1/config");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("Content-Type"), "application/json");
    EXPECT_EQ(
        get.body,
        "{\"configured\":false,\"message\":\"No configuration found. Please POST a configuration to /api/v1/config to get started.\"}\n");
    EXPECT_TRUE(s.server->WaitLog("Failed to load config from file: reading config file " + path));
    // The single GET above tries to load the file once and logs the failure once.
    EXPECT_EQ(count(s.server->Log(), "Failed to load config from file:"), 1u);
    expectError(s.Do("GET", "/api/v1/config/yaml"), 404, "Configuration file not found");
    // PUT only changes an existing configuration, so even a complete document is refused here and
    // nothing is stored.
    expectError(s.Do("PUT", "/api/v1/config", kComplete), 404,
                "No configuration exists. Use POST to create initial configuration.");
    const std::string none = "No configuration available. Please configure the system first.";
    expectError(s.Do("GET", "/api/v1/dnsmasq/config"), 412, none);
    expectError(s.Do("POST", "/api/v1/dnsmasq/restart"), 412, none);
    expectError(s.Do("POST", "/api/v1/pxe/assets"), 412, none);
    // The refused requests must leave no trace on disk, neither an asset directory nor a
    // dnsmasq.conf.
    EXPECT_FALSE(Exists(s.Data() + "/assets/talos"));
    EXPECT_FALSE(Exists(s.DnsmasqPath()));
    // An empty body is not the same as an empty object: it is refused and the state stays absent,
    // whereas {} is accepted below.
    expectError(s.Do("POST", "/api/v1/config", ""), 400, "Invalid JSON");

    // Empty object: stored with the defaults (loopback, as this server has no token), but
    // incomplete.
    auto created = s.Do("POST", "/api/v1/config", "{}");
    EXPECT_EQ(created.body, "{\"status\":\"created\"}\n");
    EXPECT_NE(ReadFile(path).find("server:\n    port: 5055\n    host: 127.0.0.1\n"),
              std::string::npos)
        << ReadFile(path);
    // The file exists by now, but PUT still answers 404, because it asks for a complete
    // configuration and not just for a file.
    expectError(s.Do("PUT", "/api/v1/config", kComplete), 404,
                "No configuration exists. Use POST to create initial configuration.");
    EXPECT_FALSE(Exists(s.DnsmasqPath()));  // POST never writes it

    // Incomplete allows another POST; complete refuses it.
    EXPECT_EQ(s.Do("POST", "/api/v1/config", kComplete).body, "{\"status\":\"created\"}\n");
    // The same body was accepted just before. It made the configuration complete, and from then on
    // POST is refused and PUT is the way to change it.
    expectError(s.Do("POST", "/api/v1/config", kComplete), 409,
                "Configuration already exists. Use PUT to update.");

    // PUT without a server section keeps the stored one.
    EXPECT_EQ(s.Do("PUT", "/api/v1/config", kComplete).body, "{\"status\":\"updated\"}\n");
    // The body had no server section, so port and host from the first POST must still be there.
    EXPECT_NE(ReadFile(path).find("server:\n    port: 5055\n    host: 127.0.0.1\n"),
              std::string::npos);
    // One that empties it saves port 0 and no host; the next start fills in the defaults.
    EXPECT_EQ(s.Do("PUT", "/api/v1/config", R"({"server":{"port":0,"host":""}})").body,
              "{\"status\":\"updated\"}\n");
    // Values that are given explicitly are stored as they are, even 0 and the empty text. The
    // defaults are not written back at this point.
    EXPECT_NE(ReadFile(path).find("server:\n    port: 0\n    host: \"\"\n"), std::string::npos);
    s.Restart();
    ASSERT_TRUE(s.server->ready());
    EXPECT_TRUE(s.server->WaitLog("Configuration loaded successfully\n"));
    EXPECT_TRUE(s.server->WaitLog("Starting ostra-cloud-central server on 127.0.0.1:5055\n"));
}

TEST(DefaultPort, UnparsableConfigurationStartsEmpty) {
    if (!portFree(5055)) GTEST_SKIP() << "port 5055 is in use";
    // The bracket opens a list that is never closed, so the file exists but can't be parsed.
    Running s("server: [\n", {}, 5055);
    SKIP_IF_PORT_TAKEN(s);
    ASSERT_TRUE(s.server->ready());
    // The expected text stops after "yaml: ", so the test does not depend on how the parser words
    // this error.
    EXPECT_NE(
        s.server->Log().find(
            "No configuration found, starting with empty config: parsing config file: yaml: "),
        std::string::npos)
        << s.server->Log();
    EXPECT_NE(s.server->Log().find("Starting ostra-cloud-central server on 127.0.0.1:5055\n"),
              std::string::npos);
    // A file that does not parse counts as no configuration, so the answer is the same as when the
    // file is absent.
    expectError(s.Do("GET", "/api/v1/dnsmasq/config"), 412,
                "No configuration available. Please configure the system first.");
}

TEST(DefaultPort, ConfigurationThatIsNotARegularFileStartsEmpty) {
    // A FIFO once held the start before it listened.
    if (!portFree(5055)) GTEST_SKIP() << "port 5055 is in use";
    // The first start only sets up the data directory and its paths. It writes no configuration
    // file, which leaves the path free for mkfifo; that call fails if something already exists
    // there.
    Running s("", {}, 5055);
    // The server is stopped before the FIFO is made, so that the next start is the one that meets
    // it.
    s.server.reset();
    ASSERT_EQ(::mkfifo(s.ConfigPath().c_str(), 0644), 0);
    s.Start();
    SKIP_IF_PORT_TAKEN(s);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // Becoming ready therefore shows that the start did not wait on it.
    ASSERT_TRUE(s.server->ready()) << s.server->Log();
    EXPECT_NE(s.server->Log().find(
                  "No configuration found, starting with empty config: reading config file " +
                  s.ConfigPath() + ": read " + s.ConfigPath() + ": not a regular file\n"),
              std::string::npos)
        << s.server->Log();
    // Something does exist at the path, so this is a 500 with the cause and not the 404 of a
    // missing file.
    ExpectFailure(s.Do("GET", "/api/v1/config/yaml"), 500, "Failed to read configuration file",
                  "read " + s.ConfigPath() + ": not a regular file");
}
