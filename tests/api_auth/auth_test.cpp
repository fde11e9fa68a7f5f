// Access control of the change routes, in both modes, through the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "fixture.hpp"
#include "harness.hpp"

namespace apitest {
namespace {

// Runs the server as a process in a temporary directory, sends it HTTP requests and judges it by
// replies, log text and files on disk. Install lays out directories, configuration and token
// before launching, so a test picks a mode and calls Do with a bearer value. The parameterised
// tests cover both modes; the others cover token creation, the limit on wrong tokens, reloading
// and token files that stop the start. The token is loaded at start and on SIGHUP, so a test that
// changes the file must call hangup and see its log line before the next request.
const std::string kToken = "test-token-0123456789abcdefghijklmnopqrstu";

// Install is a server in one of the two modes. Development: the token file exists in the
// data directory beforehand. Production: a staging root holds the system paths, and the
// server creates the token file itself.
struct Install {
    enum Mode { Development, Production };

    // The order counts: the port goes into the configuration, and files and environment must be
    // complete before the Server is constructed at the end. The path helpers read mode, which is
    // why it is set in the initialiser list.
    explicit Install(Mode m, std::map<std::string, std::string> env = {}) : mode(m) {
        port = FreePort();
        // Cutting at the last slash leaves the directory, so ".../.ostracloud/config.yaml" gives
        // ".../.ostracloud". In production this is not the data directory, which is therefore
        // created separately below.
        std::filesystem::create_directories(ConfigPath().substr(0, ConfigPath().rfind('/')));
        std::filesystem::create_directories(dir.path + "/root/etc/dnsmasq.d");
        std::filesystem::create_directories(DataDir());
        WriteFile(ConfigPath(), CompleteYAML(port));
        if (mode == Development) WriteFile(TokenPath(), kToken + "\n", 0600);
        // The directory returned by FakeSudo comes first, so a lookup of sudo finds the fake
        // before any system one. A PATH passed in by the caller is overwritten.
        env["PATH"] = FakeSudo(dir.path, 0) + ":/usr/bin:/bin";
        if (mode == Production) {
            env["OSTRA_ENV"] = "\x01unset";
            env["INVOCATION_ID"] = "test";
            env["OSTRA_CENTRAL_ROOT"] = dir.path + "/root";
        }
        // Kept in a member so that a test can start a second server with the same environment.
        options.env = env;
        server = std::make_unique<Server>(dir.path, port, options);
        // In production the token exists only once the server has started, so this must follow the
        // construction. The text is cut at the newline because the token goes into a header line.
        if (mode == Production)
            token = ReadFile(TokenPath()).substr(0, ReadFile(TokenPath()).find('\n'));
        else
            token = kToken;
    }
    // Each production path is the system path behind dir.path + "/root", the same prefix the
    // server gets in OSTRA_CENTRAL_ROOT. The two must agree, or the tests would look at files the
    // server does not use.
    std::string DataDir() const {
        return mode == Development ? dir.path + "/.ostracloud"
                                   : dir.path + "/root/var/lib/ostra-cloud-central";
    }
    std::string ConfigPath() const {
        return mode == Development ? DataDir() + "/config.yaml"
                                   : dir.path + "/root/etc/ostra-cloud-central/config.yaml";
    }
    std::string DnsmasqPath() const {
        return mode == Development ? DataDir() + "/dnsmasq.conf"
                                   : dir.path + "/root/etc/dnsmasq.d/ostra-cloud-central.conf";
    }
    std::string AssetsDir() const {
        return mode == Development ? DataDir() + "/assets"
                                   : dir.path + "/root/var/www/html/ostra-central";
    }
    std::string TokenPath() const { return DataDir() + "/api-token"; }
    Reply Do(const std::string& method, const std::string& target, const std::string& body,
             const std::string& bearer) const {
        std::vector<std::string> headers;
        // An empty bearer leaves the header out altogether, so "" tests a missing token and not a
        // wrong one.
        if (!bearer.empty()) headers.push_back("Authorization: Bearer " + bearer);
        return Request(port, method, target, body, headers);
    }

    Mode mode;
    // Declared ahead of server: members are destroyed in reverse order, so the Server goes before
    // its directory.
    TempDir dir;
    int port = 0;
    ServerOptions options;
    std::unique_ptr<Server> server;
    // The token valid at the start. A test that rotates the file has to pass the new value itself,
    // as this one is not updated.
    std::string token;
};

// The allowed status need not be a success: 409 or 500 shows just as well that the request got
// past the token check, since a refusal would be 401.
struct ChangeRoute {
    std::string method, path, body;
    int allowed;  // the status the route answers when the token is right
};

const std::vector<ChangeRoute> kChangeRoutes = {
    {"PUT", "/api/v1/config",
     R"({"cloud":{"domain":"new.example","dns":{"ip":"10.0.0.1"}},"cluster":{"nodes":{"talos":{"version":"v1.8.0"}}}})",
     200},
    {"POST", "/api/v1/config", "{}", 409},  // a complete configuration exists
    {"PUT", "/api/v1/config/yaml", "cloud:\n  domain: yaml.example\n", 200},
    {"POST", "/api/v1/dnsmasq/restart", "", 200},
    {"POST", "/api/v1/pxe/assets", "", 500},  // the boot-file sites are unreachable here
};

// snapshot is everything a refused request must leave alone: the files and the in-memory
// document (which the dnsmasq preview renders without reading the file).
std::string snapshot(const Install& s) {
    // The \x01 separators stop text from moving between neighbouring parts unnoticed, and "-"
    // tells a missing dnsmasq file from an empty one.
    return ReadFile(s.ConfigPath()) + "\x01" +
           (Exists(s.DnsmasqPath()) ? ReadFile(s.DnsmasqPath()) : "-") + "\x01" +
           Request(s.port, "GET", "/api/v1/dnsmasq/config").body + "\x01" +
           (Exists(s.dir.path + "/sudo.args") ? "sudo ran" : "") +
           (Exists(s.AssetsDir() + "/talos") ? "assets" : "");
}

// A missing and a wrong token must give the same reply. EXPECT is used throughout so that one run
// reports every field that differs.
void expectUnauthorized(const Reply& r, const std::string& what) {
    EXPECT_EQ(r.status, 401) << what;
    EXPECT_EQ(r.body, "Unauthorized\n") << what;
    EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer") << what;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << what;
}

// The plain TEST cases further down reuse this name without the fixture. They do not clash,
// because gtest registers the parameterised suite as "BothModes/AccessControl".
class AccessControl : public ::testing::TestWithParam<Install::Mode> {};

TEST_P(AccessControl, ChangeRoutesNeedTheToken) {
    for (const auto& route : kChangeRoutes) {
        // Each route gets a new server, since the accepted request at the end of a round may
        // change the configuration and would carry over into the next row.
        Install s(GetParam());
        ASSERT_TRUE(s.server->ready()) << s.server->Log();
        std::string what = route.method + " " + route.path;
        std::string before = snapshot(s);
        expectUnauthorized(s.Do(route.method, route.path, route.body, ""),
                           what + " without a token");
        // The wrong token starts with the whole right one, so a comparison that looked only at the
        // right token's length would let it through and fail here.
        expectUnauthorized(s.Do(route.method, route.path, route.body, s.token + "x"),
                           what + " with a wrong token");
        // Must stay ahead of the request with the right token, which is meant to change things.
        EXPECT_EQ(snapshot(s), before) << what;
        EXPECT_EQ(s.Do(route.method, route.path, route.body, s.token).status, route.allowed)
            << what << s.server->Log();
        std::string log = s.server->Log();
        // The text stops at the colon because the client's port after it differs from run to run.
        EXPECT_NE(log.find("Unauthorized " + what + " from 127.0.0.1:"), std::string::npos) << log;
        // This covers the wrong token too: it was the right one plus "x", so logging it would also
        // match.
        EXPECT_EQ(log.find(s.token), std::string::npos) << log;
    }
}

TEST_P(AccessControl, ReadsStayOpen) {
    Install s(GetParam());
    std::filesystem::create_directories(s.dir.path + "/static");
    WriteFile(s.dir.path + "/static/index.html", "<p>hi</p>");
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/health"},
                                                          {"GET", "/api/status"},
                                                          {"GET", "/api/v1/config"},
                                                          {"GET", "/api/v1/config/yaml"},
                                                          {"GET", "/api/v1/dnsmasq/config"},
                                                          {"GET", "/api/v1/pxe/assets"},
                                                          {"GET", "/"},
                                                          {"OPTIONS", "/api/v1/config"},
                                                          {"DELETE", "/api/v1/config"}}) {
        auto r = Request(s.port, method, path);
        // Only the access check is tested here, so a route may answer with some other error, as
        // DELETE might. 0 is no HTTP status and cannot come from a real reply.
        EXPECT_NE(r.status, 401) << method << " " << path;
        EXPECT_NE(r.status, 0) << method << " " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, AccessControl,
                         ::testing::Values(Install::Development, Install::Production),
                         [](const auto& info) {
                             // Without this function gtest would name the cases by index, /0 and
                             // /1.
                             return info.param == Install::Development ? "Development"
                                                                       : "Production";
                         });

TEST(AccessControl, ProductionCreatesAPrivateTokenFileAndNamesIt) {
    Install s(Install::Production);
    struct stat st {};
    ASSERT_EQ(::stat(s.TokenPath().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text = ReadFile(s.TokenPath());
    // 256 bits at 6 bits a character need 43 characters, and the newline makes 44.
    EXPECT_EQ(text.size(), 44u);  // 32 bytes in unpadded base64url, one line
    // The first character outside the alphabet is at index 43, the last one, so the 43 before it
    // all belong to the token.
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        43u);
    EXPECT_EQ(text.back(), '\n');
    std::string log = s.server->Log();
    EXPECT_NE(log.find("Created a new API token in " + s.TokenPath()), std::string::npos) << log;
    EXPECT_EQ(log.find(s.token), std::string::npos) << log;
    // A second start keeps the token.
    s.server = std::make_unique<Server>(s.dir.path, s.port, s.options);
    EXPECT_EQ(ReadFile(s.TokenPath()), text);
}

TEST(AccessControl, DevelopmentWithoutATokenFileChecksNothing) {
    Running s;
    EXPECT_EQ(s.Do("PUT", "/api/v1/config/yaml", CompleteYAML(s.port)).status, 200);
    // A missing file goes unmentioned at the start; HangupReloadsTheToken expects a log line for
    // it after a SIGHUP.
    EXPECT_EQ(s.server->Log().find("API token"), std::string::npos);
}

TEST(AccessControl, TokenFileNamedByTheEnvironment) {
    TempDir other;
    std::string path = other.path + "/token";
    WriteFile(path, "from-env\n", 0600);
    Running s("\x01complete", ServerOptions{{{"OSTRA_CENTRAL_TOKEN_FILE", path}}});
    // No token file was put in the data directory, so a 401 shows that the variable alone turns
    // the check on.
    EXPECT_EQ(Request(s.port, "PUT", "/api/v1/config/yaml", "a: b\n").status, 401);
    // The lower-case scheme, the double space and the trailing space must all be tolerated around
    // the token.
    EXPECT_EQ(Request(s.port, "PUT", "/api/v1/config/yaml", "a: b\n",
                      {"Authorization: bearer  from-env "})
                  .status,
              200);
}

TEST(AccessControl, RefusedBeforeTheBodyIsRead) {
    Install s(Install::Development);
    // The body is announced but never sent: only an answer from the head can come back.
    for (const auto& route : kChangeRoutes) {
        // A server that wanted the body first would send 100 or wait for the 1000 bytes, and the
        // 401 would not arrive.
        auto r = Request(s.port, route.method, route.path, "",
                         {"Content-Length: 1000", "Expect: 100-continue"}, false);
        EXPECT_EQ(r.status, 401) << route.path;
    }
    // Every spelling of a change route passes the gate.
    EXPECT_EQ(Request(s.port, "PUT", "/api/v1/%63onfig", "{}").status, 401);
    // The absolute form and the query must both be stripped before matching, leaving
    // /api/v1/config.
    EXPECT_EQ(Request(s.port, "PUT", "http://host/api/v1/config?x=1", "{}").status, 401);
}

TEST(AccessControl, TooManyWrongTokensFromOneAddress) {
    Install s(Install::Development);
    // Ten wrong tokens are still answered with 401; the eleventh, after the loop, is the first to
    // get 429.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(s.Do("PUT", "/api/v1/config/yaml", "a: b\n", "wrong").status, 401) << i;
    auto r = s.Do("PUT", "/api/v1/config/yaml", "a: b\n", "wrong");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "Too Many Requests\n");
    // For the rest of the minute even the right token is refused: 429 must not tell
    // a right guess from a wrong one.
    EXPECT_EQ(s.Do("PUT", "/api/v1/config/yaml", "a: b\n", s.token).status, 429);
    // The block also covers change requests without a token, while the read below is still
    // answered.
    EXPECT_EQ(s.Do("PUT", "/api/v1/config/yaml", "a: b\n", "").status, 429);
    EXPECT_EQ(Request(s.port, "GET", "/api/v1/health").status, 200);
    EXPECT_NE(s.server->Log().find("Too many wrong API tokens from 127.0.0.1"), std::string::npos);
}

// hangup sends SIGHUP and waits until the log holds one more line containing text.
bool hangup(const Install& s, const std::string& text) {
    // Occurrences are counted, not just looked for, because an earlier start or reload may have
    // logged the same text.
    auto count = [&] {
        std::string log = s.server->Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // Taken before the signal: a quick reload would otherwise be counted already, and the loop
    // would wait for a second line that never comes.
    size_t before = count();
    ::kill(s.server->pid(), SIGHUP);
    // 500 rounds of 10 ms give the server about five seconds before the wait fails.
    for (int i = 0; i < 500; ++i) {
        if (count() > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(AccessControl, HangupReloadsTheToken) {
    Install s(Install::Development);
    auto put = [&](const std::string& token) {
        return s.Do("PUT", "/api/v1/config/yaml", "a: b\n", token).status;
    };
    // Writing beside the file and renaming replaces it in one step, so the server can never read a
    // half-written token.
    WriteFile(s.TokenPath() + ".new", "rotated\n", 0600);
    std::filesystem::rename(s.TokenPath() + ".new", s.TokenPath());
    ASSERT_TRUE(hangup(s, "Change requests need the API token in " + s.TokenPath()));
    EXPECT_EQ(put(kToken), 401);
    EXPECT_EQ(put("rotated"), 200);

    // A file that cannot serve as a token leaves the current one in force.
    WriteFile(s.TokenPath(), "\n", 0600);
    // The file holds a single newline and is reported as empty, so the line end does not count as
    // part of the token.
    ASSERT_TRUE(
        hangup(s, "Failed to reload API token, keeping the current one: reading API token: " +
                      s.TokenPath() + " is empty"));
    EXPECT_EQ(put("rotated"), 200);

    // Development mode without the file checks nothing, and says so.
    std::filesystem::remove(s.TokenPath());
    // A missing file is treated differently from an unusable one: the check is switched off
    // instead of the old token being kept.
    ASSERT_TRUE(
        hangup(s, "No API token file at " + s.TokenPath() + ": change requests are not checked"));
    EXPECT_EQ(put(""), 200);
    // SIGHUP ends a process that does not handle it, so this confirms that the server survived all
    // three signals.
    EXPECT_EQ(s.server->Wait(std::chrono::milliseconds(0)), -1) << "still running";
}

TEST(AccessControl, TokenFileMustBeASmallPrivateRegularFile) {
    // A FIFO once hung the start before listening; /dev/zero ended it with bad_alloc; a
    // token anyone could read was taken.
    TempDir other;
    std::string path = other.path + "/api-token";
    // make creates the object at path, and reason is the log text expected after the common
    // prefix. The huge file has 100 << 10 = 102400 bytes against a limit of 65536. The 0640 row
    // shows that group access counts as "others" too.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "read " + path + ": not a regular file"},
        {"device", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "read " + path + ": not a regular file"},
        {"directory", [&] { std::filesystem::create_directory(path); },
         "read " + path + ": is a directory"},
        {"huge", [&] { WriteFile(path, std::string(100 << 10, 'x'), 0600); },
         "read " + path + ": file too large (the limit is 64 KiB)"},
        {"0644", [&] { WriteFile(path, kToken + "\n", 0644); },
         path + " must not be readable by others (mode 0644)"},
        {"0640", [&] { WriteFile(path, kToken + "\n", 0640); },
         path + " must not be readable by others (mode 0640)"},
        {"0602", [&] { WriteFile(path, kToken + "\n", 0602); },
         path + " must not be writable by others (mode 0602)"},
    };
    for (auto& c : cases) {
        // Clears what the previous row left, as mkfifo and the symlink need a free name. For the
        // symlink only the link is removed, not /dev/zero.
        std::filesystem::remove_all(path);
        c.make();
        int port = FreePort();
        TempDir cwd;
        std::filesystem::create_directories(cwd.path + "/.ostracloud");
        // A complete configuration leaves the token file as the reason for the start to fail.
        WriteFile(cwd.path + "/.ostracloud/config.yaml", CompleteYAML(port));
        Server server(cwd.path, port, ServerOptions{{{"OSTRA_CENTRAL_TOKEN_FILE", path}}, false});
        // The deadline matters for the FIFO: a blocking open for reading waits until a writer
        // appears, and none ever does.
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1) << c.name << ": " << server.Log();
        EXPECT_NE(
            server.Log().find("Failed to load API token: reading API token: " + c.reason + "\n"),
            std::string::npos)
            << c.name << ": " << server.Log();
    }
}

TEST(AccessControl, HangupRefusesATokenFileOthersCanReadOrThatBlocks) {
    Install s(Install::Development);
    auto put = [&](const std::string& token) {
        return s.Do("PUT", "/api/v1/config/yaml", "a: b\n", token).status;
    };
    const std::string kept =
        "Failed to reload API token, keeping the current one: reading API token: ";
    // Only the mode changes and the content stays valid, so the refusal can come from nothing but
    // the permissions.
    ASSERT_EQ(::chmod(s.TokenPath().c_str(), 0644), 0);
    ASSERT_TRUE(hangup(s, kept + s.TokenPath() + " must not be readable by others (mode 0644)"));
    EXPECT_EQ(put(kToken), 200);
    std::filesystem::remove(s.TokenPath());
    ASSERT_EQ(::mkfifo(s.TokenPath().c_str(), 0600), 0);
    ASSERT_TRUE(hangup(s, kept + "read " + s.TokenPath() + ": not a regular file"));
    EXPECT_EQ(put(kToken), 200);
    // The reloads are not stuck behind the FIFO: a good file is taken at the next SIGHUP.
    std::filesystem::remove(s.TokenPath());
    WriteFile(s.TokenPath(), "rotated\n", 0600);
    ASSERT_TRUE(hangup(s, "Change requests need the API token in " + s.TokenPath()));
    EXPECT_EQ(put("rotated"), 200);
    // The old token was kept through two failed reloads and must stop working once a good file is
    // loaded.
    EXPECT_EQ(put(kToken), 401);
}

}  // namespace
}  // namespace apitest
