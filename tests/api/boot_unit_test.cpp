// The boot settings: how server.boot.listen and the architectures read, and what they
// put into boot.ipxe and the stored file.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/internal/boot/script.hpp"
#include "api/internal/config/boot.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/dnsmasq/config.hpp"
#include "api/internal/state/store.hpp"
#include "harness.hpp"

using namespace central;

namespace {

// Checks the boot settings inside the test process, without starting a server. A configuration
// made here goes through the listen parser, the URL host, the iPXE script and the YAML and JSON
// forms, and the results are compared as text or as whole configurations. The last two tests look
// at where the previous dnsmasq.conf is kept, first as a plain path rule and then through a store
// working on real files in a temporary directory.
config::Config withBoot(const std::string& listen, const std::string& dns = "192.168.8.50") {
    config::Config c;
    c.Zirer.DNS.IP = dns;
    c.Server.Boot.Listen = listen;
    return c;
}

}  // namespace

TEST(BootSettings, ListenAndURLHost) {
    struct Case {
        std::string listen;
        bool ok;
        std::string host;
        int port;
        std::string urlHost;
    } cases[] = {
        {"", true, "192.168.8.50", 80, "192.168.8.50"},
        {"off", true, "", 80, "192.168.8.50"},
        {"192.168.8.50:8080", true, "192.168.8.50", 8080, "192.168.8.50:8080"},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080,
         "192.168.8.50:8080"},  // every address: the DNS one in URLs
        {"10.0.0.2:80", true, "10.0.0.2", 80, "10.0.0.2"},
        {"[fd00::1]:8080", true, "fd00::1", 8080, "[fd00::1]:8080"},
        {"[::]:80", true, "::", 80, "192.168.8.50"},
        {"192.168.8.50", false, "", 0, "192.168.8.50"},
        {"host.example:80", false, "", 0, "192.168.8.50"},
        {"192.168.8.50:0", false, "", 0, "192.168.8.50"},
        {"192.168.8.50:65536", false, "", 0, "192.168.8.50"},
        {"192.168.8.50:8o", false, "", 0, "192.168.8.50"},
        {"fd00::1:80", false, "", 0, "192.168.8.50"},
    };
    for (auto& c : cases) {
        auto cfg = withBoot(c.listen);
        auto got = config::ParseBootListen(cfg);
        EXPECT_EQ(got.has_value(), c.ok) << c.listen;
        // "off" parses successfully but names no address, so host and port mean nothing there.
        if (got && !got->off) {
            EXPECT_EQ(got->host, c.host) << c.listen;
            EXPECT_EQ(got->port, c.port) << c.listen;
        }
        EXPECT_EQ(config::BootURLHost(cfg), c.urlHost) << c.listen;
    }
    // A line break in the DNS address never reaches a URL.
    EXPECT_EQ(config::BootURLHost(withBoot("", "10.0.0.1\nx")), "10.0.0.1x");
}

TEST(BootSettings, ScriptHasASectionPerArchitecture) {
    // A port other than 80 makes host:port appear in each URL the script contains.
    auto cfg = withBoot("10.0.0.2:8080");
    cfg.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"amd64", "arm64"};
    std::string s = boot::Script(cfg);
    // Matching the label and the kernel line as one string proves that the arm64 section loads the
    // arm64 kernel, which two separate searches would not.
    EXPECT_NE(
        s.find(
            ":arm64\nkernel http://10.0.0.2:8080/arm64/vmlinuz initrd=initramfs.xz talos.platform=metal "),
        std::string::npos)
        << s;
    EXPECT_NE(s.find("initrd http://10.0.0.2:8080/arm64/initramfs.xz\nboot\n"), std::string::npos);
    EXPECT_NE(s.find(":amd64\nkernel http://10.0.0.2:8080/amd64/vmlinuz initrd=initramfs.xz "),
              std::string::npos);
    // arm64 alone: an x86 machine is told, instead of being handed an arm64 kernel.
    cfg.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"arm64"};
    s = boot::Script(cfg);
    EXPECT_NE(s.find(":amd64\necho This server has no amd64 boot files"), std::string::npos) << s;
    // No amd64 path may be left anywhere in the script, while the :amd64 label itself stays as the
    // target that prints the message.
    EXPECT_EQ(s.find("/amd64/"), std::string::npos);
}

TEST(BootSettings, StoredOnlyWhenSet) {
    auto plain = config::ParseYAML("server:\n  port: 1\n");
    ASSERT_TRUE(plain);
    std::string text = config::MarshalYAML(*plain);
    // Searching for the bare word covers both the key and anything below it, so a file that never
    // used these settings is not changed by them when it is saved.
    EXPECT_EQ(text.find("boot"), std::string::npos);
    EXPECT_EQ(text.find("architectures"), std::string::npos);
    EXPECT_EQ(config::ToJSON(*plain).find("boot"), std::string::npos);

    auto cfg = withBoot("off");
    cfg.Ostracloud.CompletedPhases =
        std::vector<std::string>{};  // the file cannot tell "no list" from []
    cfg.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"amd64", "arm64"};
    text = config::MarshalYAML(cfg);
    // The expected text runs from the empty host to the cloud section, which fixes the place of
    // boot as the last key of server. "off" must be in quotes, because YAML 1.1 readers take a
    // bare off as false.
    EXPECT_NE(text.find("    host: \"\"\n    boot:\n        listen: \"off\"\ncloud:\n"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("            architectures:\n                - amd64\n                - arm64\n"),
        std::string::npos)
        << text;
    // The text is read back and compared with the configuration it came from, so a field that is
    // written but not read, or the reverse, shows up here. The JSON form gets the same check
    // below.
    auto back = config::ParseYAML(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cfg);
    auto json = config::FromJSON(config::ToJSON(cfg));
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, cfg);
    // A wrong JSON type is an error and is not converted: the number 80 is no listen text, and a
    // single string is no list of architectures.
    EXPECT_FALSE(config::FromJSON("{\"server\":{\"boot\":{\"listen\":80}}}"));
    EXPECT_FALSE(
        config::FromJSON("{\"cluster\":{\"nodes\":{\"talos\":{\"architectures\":\"amd64\"}}}}"));
}

TEST(BootSettings, KeptDnsmasqCopyIsNotReadFromAConfDir) {
    // dnsmasq reads every file of /etc/dnsmasq.d but dotted ones.
    EXPECT_EQ(dnsmasq::PreviousPath("/etc/dnsmasq.d/ostra-cloud-central.conf"),
              "/etc/dnsmasq.d/.ostra-cloud-central.conf.prev");
    // Only the file's own directory counts. Here the directory's name starts with a dot, but
    // dnsmasq does not read it as a conf directory, so the copy keeps the plain name with .prev
    // added.
    EXPECT_EQ(dnsmasq::PreviousPath("/srv/x/.ostracloud/dnsmasq.conf"),
              "/srv/x/.ostracloud/dnsmasq.conf.prev");
    EXPECT_EQ(dnsmasq::PreviousPath("/etc/dnsmasq.conf"), "/etc/dnsmasq.conf.prev");
}

TEST(BootSettings, StoreKeepsTheHiddenCopyInAConfDir) {
    apitest::TempDir dir;
    std::string conf = dir.path + "/dnsmasq.d/ostra-cloud-central.conf";
    std::filesystem::create_directories(dir.path + "/dnsmasq.d");
    apitest::WriteFile(dir.path + "/config.yaml", apitest::CompleteYAML(5055));
    dnsmasq::ConfigGenerator generator;
    state::Store store(generator);
    ASSERT_TRUE(store.Open(dir.path + "/config.yaml", conf, "127.0.0.1"));
    // The first file must exist before the update, as there would otherwise be no earlier content
    // to keep.
    ASSERT_TRUE(store.WriteDnsmasq().ok());
    std::string first = apitest::ReadFile(conf);
    auto patch = config::Patch::FromJSON("{\"cloud\":{\"domain\":\"moved.example\"}}");
    ASSERT_TRUE(patch);
    // The update saves config.yaml and also rewrites dnsmasq.conf, moving the content read into
    // first to the dotted copy.
    ASSERT_TRUE(store.Update(*patch, "127.0.0.1").ok());
    EXPECT_NE(apitest::ReadFile(conf).find("local=/moved.example/"), std::string::npos);
    EXPECT_EQ(apitest::ReadFile(dir.path + "/dnsmasq.d/.ostra-cloud-central.conf.prev"), first);
    // A copy under the plain name would be read by dnsmasq next to the new file, and the old
    // domain would still be in force.
    EXPECT_FALSE(apitest::Exists(conf + ".prev"));
    // config.yaml is not in the conf directory, so its copy needs no leading dot.
    EXPECT_TRUE(apitest::Exists(dir.path + "/config.yaml.prev"));
}
