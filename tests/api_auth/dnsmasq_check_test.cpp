// The real "dnsmasq --test" on the generated files, through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.hpp"
#include "harness.hpp"

namespace apitest {
namespace {

// Checks how the server treats a generated configuration that the installed dnsmasq accepts or
// rejects, with a fake sudo recording whether a restart was attempted. This function builds the
// JSON for the PUT route; range and router are pasted in unescaped, so they must not contain
// quotes or backslashes. The tests store a document, ask for a restart and then compare the reply,
// the log, the generated file and its ".prev" copy. In the rejection test a good document has to
// be stored first, because ".prev" is compared with the file it produced.
std::string document(int port, const std::string& range, const std::string& router) {
    return "{\"server\":{\"port\":" + std::to_string(port) +
           ",\"host\":\"127.0.0.1\"},\"cloud\":{\"domain\":\"example.com\",\"internalDomain\":\"int.example.com\","
           "\"dns\":{\"ip\":\"192.168.8.50\"},\"router\":{\"ip\":\"" +
           router + "\"},\"dhcpRange\":\"" + range +
           "\",\"dnsmasq\":{\"interface\":\"eth0\"}},\"cluster\":{\"endpointIp\":\"192.168.8.60\","
           "\"nodes\":{\"talos\":{\"version\":\"v1.7.0\"}}}}";
}

// The fake sudo's directory, made before the server starts.
struct SudoDir {
    TempDir sudoDir;
};

// Bases are constructed in the order listed, so sudoDir exists before Running starts the server.
// As a member of Checked it would come too late.
struct Checked : SudoDir, Running {
    Checked() : Running("\x01complete", options()) {}
    ServerOptions options() {
        // Our own copy of the fake sudo's directory; dnsmasq from the system.
        ServerOptions o;
        // Unlike the PATH in Install, this one includes /usr/sbin, a usual place for dnsmasq.
        o.env["PATH"] = FakeSudo(sudoDir.path, 0) + ":/usr/sbin:/usr/bin:/bin";
        return o;
    }
    // Tells only whether sudo ran at least once since the directory was made, not how often.
    bool SudoRan() const { return Exists(sudoDir.path + "/sudo.args"); }
};

TEST(DnsmasqCheck, AcceptedFileIsRestarted) {
    Checked s;
    ASSERT_EQ(s.Do("PUT", "/api/v1/config",
                   document(s.port, "192.168.8.100,192.168.8.200", "192.168.8.1"))
                  .status,
              200);
    auto r = s.Do("POST", "/api/v1/dnsmasq/restart");
    EXPECT_EQ(r.status, 200) << s.server->Log();
    EXPECT_TRUE(s.SudoRan());
    EXPECT_EQ(s.server->Log().find("rejects"), std::string::npos) << s.server->Log();
    // Guards against an empty success, where the restart went through because dnsmasq was not
    // found and nothing was checked.
    EXPECT_EQ(s.server->Log().find("No dnsmasq"), std::string::npos) << s.server->Log();
}

TEST(DnsmasqCheck, RejectedFileIsNeverRestarted) {
    // reason ends in "of " because the file's path is known only once the server exists; it is
    // appended in the loop.
    struct Case {
        std::string range, router, reason;
    };
    for (const Case& c :
         std::vector<Case>{{"nonsense", "192.168.8.1", "bad dhcp-range at line 19 of "},
                           {"192.168.8.100,192.168.8.200", "", "bad IP address at line 20 of "}}) {
        Checked s;
        ASSERT_EQ(s.Do("PUT", "/api/v1/config",
                       document(s.port, "192.168.8.100,192.168.8.200", "192.168.8.1"))
                      .status,
                  200);
        // Kept for comparison with ".prev". The mode is then set to 0640 by hand, so that the copy
        // can be seen to take over the permissions as well.
        std::string good = ReadFile(s.DnsmasqPath());
        ::chmod(s.DnsmasqPath().c_str(), 0640);
        std::string reason = c.reason + s.DnsmasqPath();

        // The PUT routes write the file anyway and say so in the log.
        EXPECT_EQ(s.Do("PUT", "/api/v1/config", document(s.port, c.range, c.router)).body,
                  "{\"status\":\"updated\"}\n");
        EXPECT_NE(s.server->Log().find(
                      "Warning: dnsmasq rejects the generated configuration: " + reason + "\n"),
                  std::string::npos)
            << s.server->Log();
        std::string bad = ReadFile(s.DnsmasqPath());
        EXPECT_NE(bad, good);
        EXPECT_EQ(ReadFile(s.DnsmasqPath() + ".prev"), good);
        struct stat st {};
        ASSERT_EQ(::stat((s.DnsmasqPath() + ".prev").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);

        // The restart refuses; the kept copy stays the working file.
        auto r = s.Do("POST", "/api/v1/dnsmasq/restart");
        // The closing quote after the reason pins the end of the JSON string, so no further text
        // may follow it.
        ExpectFailure(r, 500, "Failed to restart dnsmasq service",
                      "dnsmasq rejects the configuration: " + reason + "\"");
        EXPECT_FALSE(s.SudoRan());
        EXPECT_NE(
            s.server->Log().find(
                "Failed to restart dnsmasq: dnsmasq rejects the configuration: " + reason + "\n"),
            std::string::npos)
            << s.server->Log();
        // A refused restart must not copy the rejected file over the good one.
        EXPECT_EQ(ReadFile(s.DnsmasqPath() + ".prev"), good);

        // The YAML route checks as well.
        std::string yaml = CompleteYAML(s.port);
        // 27 and 16 are the lengths of the texts replaced. The newline in the second keeps it from
        // matching a longer address such as 192.168.8.100. Both texts must occur in CompleteYAML,
        // or replace throws std::out_of_range.
        if (c.range == "nonsense")
            yaml.replace(yaml.find("192.168.8.100,192.168.8.200"), 27, "nonsense");
        else
            yaml.replace(yaml.find("ip: 192.168.8.1\n"), 16, "ip: \"\"\n");
        // The JSON PUT has already logged the same warning, so the search below starts at this
        // length and finds only a new one.
        auto before = s.server->Log();
        EXPECT_EQ(s.Do("PUT", "/api/v1/config/yaml", yaml).body, "{\"status\":\"updated\"}\n");
        EXPECT_NE(s.server->Log().find(
                      "Warning: dnsmasq rejects the generated configuration: " + reason + "\n",
                      before.size()),
                  std::string::npos)
            << s.server->Log();
    }
}

}  // namespace
}  // namespace apitest
