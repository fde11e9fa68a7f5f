// Component tests of the central server's libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "api/internal/base/json.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/data/paths.hpp"
#include "api/internal/dnsmasq/config.hpp"
#include "api/internal/handlers/download.hpp"
#include "api/internal/handlers/handlers.hpp"
#include "api/internal/server/http.hpp"
#include "golden.hpp"
#include "harness.hpp"

using namespace central;

// Each duration is printed in units picked by its size: below one second a single unit with a
// decimal fraction is used, so 999999999ns stays 999.999999ms. From one second up, hours, minutes
// and seconds are chained and trailing zeros of the fraction go, so 4 minutes plus 250ms gives
// 4m0.25s. Once hours appear, zero minutes and seconds are still written, as in 1h0m0s.
TEST(Duration, PrintsLikeThePlatform) {
    using namespace std::chrono;
    struct Case {
        nanoseconds d;
        const char* want;
    } cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {1100ns, "1.1µs"},
        {2200us, "2.2ms"},
        {3500ms, "3.5s"},
        {minutes(4) + 250ms, "4m0.25s"},
        {hours(1), "1h0m0s"},
        {hours(25) + minutes(3) + seconds(7) + 123456789ns, "25h3m7.123456789s"},
        {999999999ns, "999.999999ms"},
        {-1500ms, "-1.5s"},
    };
    for (auto& c : cases) EXPECT_EQ(handlers::FormatDuration(c.d), c.want) << c.want;
}

TEST(JSONWriter, EscapesLikeThePlatformEncoder) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"<a>&b", "\"\\u003ca\\u003e\\u0026b\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xff", "\"\\ufffd\""},
        {"ü€", "\"ü€\""},
    };
    for (auto& c : cases) {
        std::string out;
        json::Quote(out, c.in);
        EXPECT_EQ(out, c.want);
    }
    // The caller never writes separators: the writer puts in the commas and colons itself, inside
    // the array as well as between the keys, and Line ends the text with a newline.
    json::Writer w;
    w.BeginObject()
        .Key("a")
        .BeginArray()
        .Int(1)
        .String("x")
        .Null()
        .EndArray()
        .Key("b")
        .Bool(false)
        .EndObject();
    EXPECT_EQ(w.Line(), "{\"a\":[1,\"x\",null],\"b\":false}\n");
}

// Port 0, a null port and an absent port all end as 5055, so a file cannot ask for port 0 through
// Load. Integers follow YAML's forms, so 0x1F90 is 1*4096 + 15*256 + 9*16 = 8080. An empty file is
// valid and yields only defaults.
TEST(ConfigYAML, LoadAppliesDefaults) {
    struct Case {
        std::string text;
        int64_t port;
        std::string host;
    } cases[] = {
        {"cloud:\n  domain: a\n", 5055, "0.0.0.0"},
        {"server:\n  port: 0\n", 5055, "0.0.0.0"},
        {"server:\n  port: 8080\n  host: 127.0.0.1\n", 8080, "127.0.0.1"},
        {"server:\n  port: 0x1F90\n", 8080, "0.0.0.0"},
        {"server:\n  port: ~\n", 5055, "0.0.0.0"},
        {"", 5055, "0.0.0.0"},
    };
    apitest::TempDir dir;
    for (auto& c : cases) {
        apitest::WriteFile(dir.path + "/c.yaml", c.text);
        auto cfg = config::Load(dir.path + "/c.yaml");
        // The streamed operands are evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value. A failed ASSERT also leaves the test, which keeps
        // the dereferences below from running on an error.
        ASSERT_TRUE(cfg) << c.text << cfg.error().message();
        EXPECT_EQ(cfg->Server.Port, c.port) << c.text;
        EXPECT_EQ(cfg->Server.Host, c.host) << c.text;
    }
}

TEST(ConfigYAML, ErrorsNameTheCause) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"server:\n  port: abc\n",
         "parsing config file: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abc` into int"},
        {"server:\n  port: \"8080\"\n", "cannot unmarshal !!str `8080` into int"},
        {"cloud: [1, 2]\n", "line 1: cannot unmarshal !!seq into config.CloudConfig"},
        {"just text\n", "cannot unmarshal !!str `just text` into config.Config"},
        {"a: b: c\n", "parsing config file: yaml: mapping values are not allowed in this context"},
        {"x: *nope\n", "parsing config file: yaml: unknown anchor 'nope' referenced"},
        {"a:\n  - b\n c: d\n", "parsing config file: yaml: line 2: did not find expected key"},
        {"cloud:\n  domain: a\n  domain: b\n", "mapping key \"domain\" already defined at line 2"},
        {"key: [unclosed\n", "parsing config file: yaml: line "},
    };
    apitest::TempDir dir;
    for (auto& c : cases) {
        apitest::WriteFile(dir.path + "/c.yaml", c.text);
        auto cfg = config::Load(dir.path + "/c.yaml");
        ASSERT_FALSE(cfg) << c.text;
        // A substring match lets a case pin only the part that matters. The unclosed list, for
        // instance, fixes the prefix up to "line " and leaves the line number and the reason open.
        EXPECT_NE(cfg.error().message().find(c.want), std::string::npos) << cfg.error().message();
    }
    // A missing file is an error, unlike an empty one, which loads with defaults. The path stands
    // in the message twice: once from the loader's own prefix and once from the failed open.
    auto missing = config::Load(dir.path + "/none.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "reading config file " + dir.path + "/none.yaml: open " +
                                             dir.path + "/none.yaml: no such file or directory");
}

// The limit has to stop the parser while it is still descending: none of the 200000 brackets is
// closed, yet the error is about depth and not about a missing bracket. ParseYAML is called
// directly, so the "parsing config file: " prefix that Load's errors carry is absent here.
TEST(ConfigYAML, DeepNestingIsRefused) {
    std::string deep(200000, '[');
    auto cfg = config::ParseYAML("a: " + deep);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), "yaml: exceeded max depth of 10000");
}

// MarshalYAML writes the values as they are and fills in no defaults: an untouched Config gives
// port 0, not 5055. Empty texts keep their keys as "", and a list that was never set is written as
// []. Boot and architectures have no line here, because unset ones are left out.
TEST(ConfigYAML, SaveWritesEveryKeyInOrder) {
    config::Config c;
    const std::string want =
        "ostracloud:\n"
        "    repository: \"\"\n"
        "    currentPhase: \"\"\n"
        "    completedPhases: []\n"
        "server:\n"
        "    port: 0\n"
        "    host: \"\"\n"
        "cloud:\n"
        "    domain: \"\"\n"
        "    internalDomain: \"\"\n"
        "    dns:\n"
        "        ip: \"\"\n"
        "    router:\n"
        "        ip: \"\"\n"
        "    dhcpRange: \"\"\n"
        "    dnsmasq:\n"
        "        interface: \"\"\n"
        "cluster:\n"
        "    endpointIp: \"\"\n"
        "    nodes:\n"
        "        talos:\n"
        "            version: \"\"\n";
    EXPECT_EQ(config::MarshalYAML(c), want);
}

TEST(ConfigYAML, ScalarStylesReadBackUnchanged) {
    const std::string values[] = {
        "plain",     "true",         "yes",      "123",        "1.5",  "0x10",  "null",   "~",
        "- a",       ": x",          "a: b",     "#c",         "a #b", " lead", "trail ", "it's",
        "tab\there", "line1\nline2", "end\n",    "2024-01-01", "1:20", "'q'",   "\"dq\"", "ü",
        "",          "v1.7.0",       "10.0.0.1", "@x",         "%x"};
    // Each text is tried both as a mapping value and as a list item, since the two positions have
    // different rules for what may stay unquoted. A wrong choice of style changes the value on
    // reading: a bare ~ would be null, and " lead" would lose its space.
    for (auto& v : values) {
        config::Config c;
        c.Zirer.Domain = v;
        c.Ostracloud.CompletedPhases = std::vector<std::string>{v, "x"};
        c.Server.Port = 9;
        c.Server.Host = "h";
        auto back = config::ParseYAML(config::MarshalYAML(c));
        ASSERT_TRUE(back) << v << ": " << back.error().message() << "\n" << config::MarshalYAML(c);
        EXPECT_EQ(*back, c) << v << "\n" << config::MarshalYAML(c);
    }
    config::Config c;
    c.Zirer.Domain = "true";
    c.Zirer.InternalDomain = "it's";
    c.Cluster.EndpointIP = "a\nb";
    c.Ostracloud.CompletedPhases = std::vector<std::string>{"one", "two"};
    std::string text = config::MarshalYAML(c);
    // Quotes appear only where the plain form would be read differently. A bare true is a boolean,
    // so it is quoted, while the apostrophe inside it's does no harm. For "a\nb" the |- form is
    // needed because its minus sign drops the final line break, which the value does not have.
    EXPECT_NE(text.find("    domain: \"true\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    internalDomain: it's\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    endpointIp: |-\n        a\n        b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    completedPhases:\n        - one\n        - two\n"), std::string::npos)
        << text;
}

TEST(ConfigYAML, SaveCreatesDirectoryAndRoundTrips) {
    apitest::TempDir dir;
    config::Config c;
    c.Ostracloud = {"repo", "phase2", std::vector<std::string>{}};
    // Port and host are given real values because the file is read back with Load, whose defaults
    // would replace a zero port and make the final comparison fail.
    c.Server = {8080, "127.0.0.1", {}};
    c.Zirer.Domain = "d";
    c.Zirer.DNS.IP = "1.2.3.4";
    c.Cluster.Nodes.Talos.Version = "v1";
    // Two directory levels below the temporary directory, so Save must create the missing parents
    // and not just the last one.
    std::string path = dir.path + "/a/b/config.yaml";
    ASSERT_TRUE(config::Save(c, path));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/a/b").c_str(), &st), 0);
    // The mask can only be read by setting it: umask returns the one Save ran under and leaves 022
    // in force for the process. With a previous mask of 027 the directory would be expected as
    // 0755 & ~027 = 0750.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(umask(022)));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    auto back = config::Load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    // The comparison is backed by an explicit check that the list is present but empty, which is a
    // different state from an optional that holds nothing.
    ASSERT_TRUE(back->Ostracloud.CompletedPhases.has_value());
    EXPECT_TRUE(back->Ostracloud.CompletedPhases->empty());
    // A later save keeps permission bits chosen by the operator.
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(config::Save(c, path));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One missing value is enough to count as empty. Here the version is withheld first, then the DNS
// address, while the domain stays set. A null pointer is accepted and counts as empty too.
TEST(ConfigIsEmpty, NeedsDomainDNSAndVersion) {
    EXPECT_TRUE(config::IsEmpty(nullptr));
    config::Config c;
    c.Zirer.Domain = "d";
    c.Zirer.DNS.IP = "1.1.1.1";
    EXPECT_TRUE(config::IsEmpty(&c));
    c.Cluster.Nodes.Talos.Version = "v1";
    EXPECT_FALSE(config::IsEmpty(&c));
    c.Zirer.DNS.IP.clear();
    EXPECT_TRUE(config::IsEmpty(&c));
}

// Keys match without regard to case, unknown keys are skipped, and text after the first complete
// value is ignored. Null is accepted for the whole body or for a field and leaves the zero value,
// whereas a quoted or fractional port is refused rather than converted. FromJSON applies no
// defaults, so {} gives port 0, not 5055.
TEST(ConfigJSON, DecodesLikeThePlatformReader) {
    struct Case {
        std::string body;
        bool ok;
        std::string domain{};
        int64_t port = 0;
    } cases[] = {
        {"{}", true},
        {"null", true},
        {"{\"cloud\":{\"domain\":\"x\"}}", true, "x"},
        {"{\"CLOUD\":{\"Domain\":\"x\"}}", true, "x"},
        {"{\"cloud\":{\"domain\":\"x\"}} trailing", true, "x"},
        {"{\"server\":{\"port\":8080}}", true, "", 8080},
        {"{\"server\":{\"port\":\"8080\"}}", false},
        {"{\"server\":{\"port\":80.5}}", false},
        {"{\"server\":{\"port\":null}}", true},
        {"{\"cloud\":{\"domain\":5}}", false},
        {"{\"cloud\":\"x\"}", false},
        {"[]", false},
        {"", false},
        {"{", false},
        {"{\"unknown\":{\"deep\":[1,2]},\"cloud\":{\"domain\":\"y\"}}", true, "y"},
    };
    for (auto& c : cases) {
        auto cfg = config::FromJSON(c.body);
        EXPECT_EQ(cfg.has_value(), c.ok) << c.body;
        if (cfg && c.ok) {
            EXPECT_EQ(cfg->Zirer.Domain, c.domain) << c.body;
            EXPECT_EQ(cfg->Server.Port, c.port) << c.body;
        }
    }
    // A null inside a list keeps its place as an empty text, so the list does not get shorter.
    auto list = config::FromJSON("{\"ostracloud\":{\"completedPhases\":[\"a\",null]}}");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list->Ostracloud.CompletedPhases, (std::vector<std::string>{"a", ""}));
}

TEST(ConfigJSON, PatchReplacesWhatItNamesAndKeepsTheRest) {
    auto base = config::ParseYAML(apitest::CompleteYAML(7000));
    ASSERT_TRUE(base);
    // A filled list makes the three outcomes distinguishable: kept as it is, reset to unset by
    // null, and replaced by an empty list by [].
    base->Ostracloud.CompletedPhases = std::vector<std::string>{"scaffold"};
    struct Case {
        std::string body;
        std::function<void(config::Config&)> expect;  // what changes from base
    } cases[] = {
        {"{}", [](config::Config&) {}},
        {R"({"cloud":{"DOMAIN":"new.example"}})",
         [](config::Config& c) { c.Zirer.Domain = "new.example"; }},
        {R"({"cloud":{"dns":{"ip":""}}})", [](config::Config& c) { c.Zirer.DNS.IP.clear(); }},
        {R"({"server":{"port":8080}})", [](config::Config& c) { c.Server.Port = 8080; }},
        {R"({"cloud":null,"cluster":{"endpointIp":null}})",
         [](config::Config&) {}},  // null leaves texts
        {R"({"ostracloud":{"completedPhases":null}})",
         [](config::Config& c) { c.Ostracloud.CompletedPhases.reset(); }},
        {R"({"ostracloud":{"completedPhases":[]}})",
         [](config::Config& c) { c.Ostracloud.CompletedPhases.emplace(); }},
    };
    for (auto& c : cases) {
        auto patch = config::Patch::FromJSON(c.body);
        ASSERT_TRUE(patch) << c.body;
        // The expected result is a full copy of base with one edit, so a patch that disturbs a
        // field it does not name fails the comparison as well.
        config::Config want = *base;
        c.expect(want);
        EXPECT_EQ(patch->ApplyTo(*base), want) << c.body;
    }
    // A mistyped value is found when the body is read, before anything is applied.
    EXPECT_FALSE(config::Patch::FromJSON(R"({"cloud":{"domain":"ok"},"server":{"port":"8080"}})"));
}

TEST(ConfigJSON, EncodesEveryKeyInSchemaOrder) {
    auto cfg = config::ParseYAML(apitest::CompleteYAML(7000));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(config::ToJSON(*cfg), apitest::ExampleJSON(7000));
    cfg->Zirer.Domain = "<&>";
    EXPECT_NE(config::ToJSON(*cfg).find("\"domain\":\"\\u003c\\u0026\\u003e\""), std::string::npos);
}

TEST(Dnsmasq, GeneratesTheWholeFile) {
    auto cfg = config::ParseYAML(apitest::CompleteYAML(7000));
    ASSERT_TRUE(cfg);
    dnsmasq::ConfigGenerator gen;
    EXPECT_EQ(gen.Generate(*cfg), apitest::kDnsmasqExample);
    cfg->Zirer.Dnsmasq.Interface.clear();
    cfg->Zirer.Domain = "evil\nserver=6.6.6.6\r";
    std::string text = gen.Generate(*cfg);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 39);
    EXPECT_NE(text.find("\ninterface=\n"), std::string::npos);
    EXPECT_NE(text.find("\nlocal=/evilserver=6.6.6.6/\n"), std::string::npos);
    EXPECT_EQ(gen.Generate(config::Config{}).find("local=//\n") != std::string::npos, true);
}

// The environment value "development" wins over everything else. After that a non-empty invocation
// means an installed service, and otherwise the executable's path decides. The /usr/bin/ part may
// stand anywhere in that path, as the case below /home/x shows. "production" does not force
// production mode, an empty invocation counts as unset, and an unknown executable means
// development.
TEST(DataPaths, ModeDetection) {
    std::string usrBin = "/usr/bin/ostra-cloud-central";
    std::string usrLocal = "/usr/local/bin/ostra-cloud-central";
    std::string inside = "/home/x/usr/bin/y/ostra-cloud-central";
    std::string home = "/home/dev/build/bin/ostra-cloud-central";
    std::string opt = "/opt/ostra/ostra-cloud-central";
    struct Case {
        const char* env;
        const char* invocation;
        const std::string* exe;
        bool dev;
    } cases[] = {
        {"development", "abc", &usrBin, true},
        {nullptr, "abc", &opt, false},
        {nullptr, nullptr, &usrLocal, false},
        {nullptr, nullptr, &usrBin, false},
        {nullptr, nullptr, &inside, false},
        {nullptr, nullptr, &home, true},
        {"production", nullptr, &home, true},
        {"production", nullptr, &usrBin, false},
        {nullptr, "", &home, true},
        {nullptr, nullptr, nullptr, true},
    };
    for (auto& c : cases) EXPECT_EQ(data::DetectDevelopment(c.env, c.invocation, c.exe), c.dev);
}

TEST(DataPaths, CleanAndJoin) {
    EXPECT_EQ(data::JoinPath("/a/b/", "c.yaml"), "/a/b/c.yaml");
    EXPECT_EQ(data::JoinPath("", "a/../b"), "b");
    // URL paths keep a trailing slash, which JoinPath's cleaning of file paths is not asked to do.
    // Doubled slashes and dot segments are still resolved, and going up from /a ends at the root.
    EXPECT_EQ(server::CleanURLPath("/api/v1/config/"), "/api/v1/config/");
    EXPECT_EQ(server::CleanURLPath("//api//v1/./health"), "/api/v1/health");
    EXPECT_EQ(server::CleanURLPath("/a/../"), "/");
}

// The peer sends 5000 bytes for every target, the 404 included. With a limit of 1000 the /missing
// request must still report its status, so the status is judged before the size.
TEST(Download, BodiesOverTheLimitAreRefusedAndRefusalsStayRefusals) {
    apitest::Peer peer([](const apitest::PeerRequest& req) {
        apitest::PeerReply r;
        r.body = std::string(5000, 'x');
        if (req.target == "/missing") {
            r.status = 404;
            r.reason = "Not Found";
        }
        return r;
    });
    apitest::TempDir dir;
    handlers::TransferLimits limits;
    limits.maxFileSize = 1000;
    std::string target = dir.path + "/asset";
    auto st = handlers::downloadFile(peer.url() + "/big", target, limits);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "Get \"" + peer.url() + "/big\": answer larger than 1000 bytes");
    // A refused download must leave nothing under the target name, or a later check for the file
    // could take a partial one for complete.
    EXPECT_FALSE(apitest::Exists(target));
    st = handlers::downloadFile(peer.url() + "/missing", target, limits);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "bad status: 404 Not Found");
    // The limit is inclusive: a body of exactly 5000 bytes passes a limit of 5000.
    limits.maxFileSize = 5000;
    EXPECT_TRUE(handlers::downloadFile(peer.url() + "/big", target, limits));
    EXPECT_EQ(apitest::ReadFile(target), std::string(5000, 'x'));
}
