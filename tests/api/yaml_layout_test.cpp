// The configuration file's text, held to a recording: every byte written and every result or
// error read must stay as recorded. With OSTRA_RECORD_FIXTURE=<file> set, the test writes the
// recording from the code under test instead; do that only for a deliberate change, and say
// in its commit which records moved and why.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/internal/config/config.hpp"

#ifndef OSTRA_TESTDATA
#error "OSTRA_TESTDATA must name tests/api/testdata"
#endif

using namespace central;

namespace {

// Texts that test the writer's style choice and the reader's typing.
const std::vector<std::string> kAwkward = {
    "",
    "plain",
    "a b",
    " lead",
    "trail ",
    "~",
    "null",
    "Null",
    "NULL",
    "yes",
    "no",
    "Yes",
    "NO",
    "y",
    "n",
    "on",
    "Off",
    "true",
    "False",
    "1",
    "-1",
    "+1",
    "0x1F",
    "0o17",
    "017",
    "1.5",
    ".5",
    "1e3",
    "1_000",
    ".inf",
    "-.Inf",
    ".nan",
    "1:20",
    "-1:20:30.5",
    "2001-12-14",
    "2001-12-14t21:59:43.10-05:00",
    "2001-13-40",
    "12:30:00",
    "it's",
    "\"quoted\"",
    "'single'",
    "a: b",
    "a:b",
    "a #b",
    "a#b",
    "#c",
    "- x",
    "-x",
    "? x",
    "?x",
    ":x",
    "x:",
    "[a]",
    "{a}",
    "a,b",
    "&a",
    "*a",
    "!t",
    "|",
    ">",
    "%",
    "@",
    "`",
    "line1\nline2",
    "line1\nline2\n",
    "line1\nline2\n\n",
    "\nlead",
    " \nx",
    "x \ny",
    "x\n y",
    "\n",
    "\n\n",
    "tab\tin",
    "\ttab",
    "tab\t",
    "caf\u00e9",
    "\u65e5\u672c\u8a9e",
    "emoji \U0001F600",
    "\u00a0nbsp",
    "a\u2028b",
    "a\u0085b",
    "\ufeffbom",
    std::string("nul\0x", 5),
    "ctrl\x01",
    "bell\a",
    "esc\x1b",
    "del\x7f",
    "back\\slash",
    "---",
    "...",
    "--- x",
    "-- x",
    "192.168.1.1",
    "192.168.8.100,192.168.8.200",
    "v1.7.0",
    "<<",
    "=",
    "0",
    "00",
    "0b101",
    "-0",
    "1e",
    "+",
    "-",
    ".",
    "0.",
    "1.10",
    "9223372036854775808",
    "1e400",
    std::string(150, 'x'),
    "a very long line " + std::string(200, 'w'),
    "multi\nline\n  indented\n\ttabbed\n",
    "crlf\r\nline",
    "cr\rx",
    "trailing\n ",
    "\u00e9\n",
    "k: v\n- x\n",
    "'",
    "\"",
    "''",
    "\\",
    "a'b\"c",
};

// Fills the text fields from kAwkward, each at its own offset from i, so that running i over the
// whole list puts every text once into every such field. For i = 2 the host is s[4] "trail ", the
// domain s[5] "~", the internal domain s[6] "null", and the port is ports[2], -1. The recording
// stores results by position, so changing an offset or the order of kAwkward moves the recorded
// texts.
config::Config awkwardConfig(size_t i) {
    const auto& s = kAwkward;
    size_t n = s.size();
    // The modulo wraps past the end of the list, so the last values of i take their later fields
    // from its beginning.
    auto at = [&](size_t k) { return s[(i + k) % n]; };
    static const int64_t ports[] = {0, 5055, -1, INT64_MAX, INT64_MIN, 65535, 1};
    config::Config c;
    c.Ostracloud.Repository = at(0);
    c.Ostracloud.CurrentPhase = at(1);
    // The phases list cycles through its three states: unset when i % 3 is 0, present but empty
    // for 1, and three items for 2. For i = 2 the items are s[2], s[7] and s[9], that is "a b",
    // "Null" and "yes".
    if (i % 3 == 1) c.Ostracloud.CompletedPhases = std::vector<std::string>{};
    if (i % 3 == 2) c.Ostracloud.CompletedPhases = std::vector<std::string>{at(0), at(5), at(7)};
    // The seven ports advance independently of the texts. The two INT64 limits make sure that the
    // writer and the reader keep the full 64-bit range, sign included.
    c.Server.Port = ports[i % std::size(ports)];
    c.Server.Host = at(2);
    c.Zirer.Domain = at(3);
    c.Zirer.InternalDomain = at(4);
    c.Zirer.DNS.IP = at(6);
    c.Zirer.Router.IP = at(8);
    c.Zirer.DHCPRange = at(9);
    c.Zirer.Dnsmasq.Interface = at(10);
    c.Cluster.EndpointIP = at(11);
    c.Cluster.Nodes.Talos.Version = at(12);
    return c;
}

// The boot settings, added later and written only when set, over the same awkward texts.
config::Config bootConfig(size_t i) {
    const auto& s = kAwkward;
    size_t n = s.size();
    auto at = [&](size_t k) { return s[(i + k) % n]; };
    config::Config c = awkwardConfig(i);
    // Offset 13 continues where awkwardConfig's last field, at 12, stops. In the one round where
    // it lands on the empty text, the listen address counts as unset.
    c.Server.Boot.Listen = at(13);
    // When i % 4 is 0 the architectures stay unset. The cycle of four runs against the cycle of
    // three for the phases, so every pairing of the states of the two lists turns up within twelve
    // consecutive rounds.
    if (i % 4 == 1) c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{};
    if (i % 4 == 2) c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{at(14)};
    if (i % 4 == 3)
        c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"amd64", "arm64", at(15)};
    return c;
}

// Yields one config per awkward text and then four plain ones. The test below finds each config's
// text by its index, and its reserve counts on these four, so a config added here should go at the
// end and be counted there.
std::vector<config::Config> bootConfigs() {
    std::vector<config::Config> out;
    for (size_t i = 0; i < kAwkward.size(); ++i) out.push_back(bootConfig(i));
    config::Config c;
    c.Server.Port = 5055;
    c.Server.Host = "0.0.0.0";
    c.Server.Boot.Listen = "192.168.8.50:8080";
    c.Cluster.Nodes.Talos.Version = "v1.7.0";
    c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"amd64", "arm64"};
    // push_back stores a copy, so c can go on being edited into the next config without changing
    // those already in the list.
    out.push_back(c);
    c.Server.Boot.Listen = "off";
    // Resetting the list and later assigning an empty one are separate cases on purpose. The round
    // trip expects an unset list to come back unset and an empty one to come back empty, so the
    // writer has to tell them apart.
    c.Cluster.Nodes.Talos.Architectures.reset();
    out.push_back(c);
    c.Server.Boot.Listen = "[fd00::1]:80";
    c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{"arm64"};
    out.push_back(c);
    c.Server.Boot.Listen.clear();
    c.Cluster.Nodes.Talos.Architectures = std::vector<std::string>{};
    out.push_back(c);
    return out;
}

// Documents that carry the boot settings: their shapes and errors.
const std::vector<std::string> kBootDocuments = {
    "server:\n  boot:\n    listen: 192.168.8.50:8080\n",
    "server:\n  boot:\n    listen: off\n",
    "server:\n  boot:\n    listen: \"[fd00::1]:80\"\n",
    "server:\n  boot:\n    listen: [fd00::1]:80\n",
    "server:\n  boot:\n    listen: 80\n",
    "server:\n  boot:\n    listen: ~\n",
    "server:\n  boot:\n    listen: [a]\n",
    "server:\n  boot:\n    listen: {a: b}\n",
    "server:\n  boot:\n    listen: a\n    listen: b\n",
    "server:\n  boot:\n    other: 1\n",
    "server:\n  boot: x\n",
    "server:\n  boot: ~\n",
    "server:\n  boot: []\n",
    "server:\n  boot:\n",
    "server: {port: x, boot: {listen: [1]}}\n",
    "server: {boot: {listen: h}, boot: {listen: i}}\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: [amd64, arm64]\n",
    "cluster:\n  nodes:\n    talos:\n      architectures:\n        - amd64\n        - arm64\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: []\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: ~\n",
    "cluster:\n  nodes:\n    talos:\n      architectures:\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: amd64\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: {a: b}\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: [[a], b]\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: [a, ~, 1, true, \"q\"]\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: !!str x\n",
    "cluster:\n  nodes:\n    talos:\n      architectures: [a]\n      architectures: [b]\n",
    "cluster:\n  nodes:\n    talos:\n      version: {a: b}\n      architectures: x\n",
    "a: &a [amd64]\ncluster: {nodes: {talos: {architectures: *a}}}\n",
    "ostracloud:\n    repository: \"\"\n    currentPhase: \"\"\n    completedPhases: []\nserver:\n    port: 5055\n"
    "    host: 0.0.0.0\n    boot:\n        listen: 192.168.8.50:8080\ncloud:\n    domain: example.com\n"
    "    internalDomain: int.example.com\n    dns:\n        ip: 192.168.8.50\n    router:\n"
    "        ip: 192.168.8.1\n    dhcpRange: 192.168.8.100,192.168.8.200\n    dnsmasq:\n        interface: eth0\n"
    "cluster:\n    endpointIp: 192.168.8.60\n    nodes:\n        talos:\n            version: v1.7.0\n"
    "            architectures:\n                - amd64\n                - arm64\n",
};

// Documents for the reader: the shapes of the file, its errors, and the forms YAML allows.
const std::vector<std::string> kDocuments = {
    "",
    "\n",
    "# only a comment\n",
    "---\n",
    "~\n",
    "[]\n",
    "{}\n",
    "just text\n",
    "42\n",
    "- a\n- b\n",
    "cloud:\n  domain: a\n",
    "server:\n  port: 0\n",
    "server:\n  port: 8080\n  host: 127.0.0.1\n",
    "server:\n  port: 0x1F90\n",
    "server:\n  port: 0o17\n",
    "server:\n  port: 017\n",
    "server:\n  port: 0b101\n",
    "server:\n  port: -0b101\n",
    "server:\n  port: 1_000\n",
    "server:\n  port: +12\n",
    "server:\n  port: ~\n",
    "server:\n  port: null\n",
    "server:\n  port:\n",
    "server:\n  port: abc\n",
    "server:\n  port: \"8080\"\n",
    "server:\n  port: '8080'\n",
    "server:\n  port: !!int \"8080\"\n",
    "server:\n  port: !!str 8080\n",
    "server:\n  port: !!float 8080\n",
    "server:\n  port: !!int abc\n",
    "server:\n  port: !!null x\n",
    "server:\n  port: !custom 1\n",
    "server:\n  port: 1.5\n",
    "server:\n  port: 1e3\n",
    "server:\n  port: 1e400\n",
    "server:\n  port: 9223372036854775807\n",
    "server:\n  port: 9223372036854775808\n",
    "server:\n  port: -9223372036854775808\n",
    "server:\n  port: 18446744073709551616\n",
    "server:\n  port: 1e19\n",
    "server:\n  port: -1e19\n",
    "server:\n  port: .inf\n",
    "server:\n  port: .nan\n",
    "server:\n  port: true\n",
    "server:\n  port: 2001-12-14\n",
    "server:\n  port: 2001-13-40\n",
    "server:\n  port: 12:30\n",
    "server:\n  port: [1]\n",
    "server:\n  port: {a: 1}\n",
    "server:\n  port: this is a rather long text\n",
    "server:\n  host: [a]\n",
    "server:\n  host: {}\n",
    "server:\n  host: 1.10\n",
    "server:\n  host: True\n",
    "server:\n  host: 0x10\n",
    "server:\n  host: ~\n",
    "server:\n  host: \"~\"\n",
    "server:\n  host: !!binary aGVsbG8=\n",
    "server:\n  host: !!str\n",
    "server:\n  host: |\n    two\n    lines\n",
    "server:\n  host: >\n    folded\n    text\n",
    "server:\n  host: \"esc\\t\\x41\\u00e9\"\n",
    "server: [1, 2]\n",
    "server: x\n",
    "server: ~\n",
    "server:\n",
    "cloud: [1, 2]\n",
    "cloud:\n  dns: x\n",
    "cloud:\n  dns:\n    ip: [1]\n",
    "cloud:\n  router: [a]\n",
    "cloud:\n  dnsmasq: 1\n",
    "cluster:\n  nodes: x\n",
    "cluster:\n  nodes:\n    talos: [1]\n",
    "cluster:\n  nodes:\n    talos:\n      version: {a: b}\n",
    "ostracloud: 3\n",
    "ostracloud:\n  completedPhases: x\n",
    "ostracloud:\n  completedPhases: ~\n",
    "ostracloud:\n  completedPhases: []\n",
    "ostracloud:\n  completedPhases: [a, ~, 1, true, \"q\"]\n",
    "ostracloud:\n  completedPhases: [[a], {b: c}, d]\n",
    "ostracloud:\n  completedPhases: {a: b}\n",
    "ostracloud:\n  completedPhases:\n  - one\n  - two\n",
    "a: b: c\n",
    "x: *nope\n",
    "a:\n  - b\n c: d\n",
    "key: [unclosed\n",
    "key: {unclosed\n",
    "key: \"unclosed\n",
    "key: 'unclosed\n",
    "\tkey: tab\n",
    "key: @x\n",
    "key: `x\n",
    "%YAML 1.1\n---\nserver:\n  port: 1\n",
    "%BAD\n---\nx: 1\n",
    "!!map\nserver: {port: 1}\n",
    "--- !!str\ntext\n",
    "server: {port: 1}\n--- \nserver: {port: 2}\n",
    "server: {port: 1}\n...\n!!bad [\n",
    "cloud:\n  domain: a\n  domain: b\n",
    "cloud:\n  domain: a\n  domain: b\n  domain: c\n",
    "cloud:\n  domain: a\n  domain: [b]\n",
    "cloud:\n  \"domain\": a\n  domain: b\n",
    "cloud:\n  'a\"b': 1\n  'a\"b': 2\n",
    "cloud:\n  \"\u00e9\": 1\n  \"\u00e9\": 2\n",
    "cloud: {}\ncloud: {}\n",
    "cloud: {domain: a}\nserver: {port: x}\ncloud: {domain: b}\n",
    "server: {port: x, port: y}\n",
    "unknown: {a: 1, a: 2}\nserver: {port: 1}\n",
    "unknown: !!int abc\nserver: {port: 2}\n",
    "unknown: [*x]\n",
    "base: &b {port: 7, host: h}\nserver: *b\n",
    "server: &s {port: 7}\ncluster: {nodes: {talos: *s}}\n",
    "server:\n  <<: {port: 9}\n  host: h\n",
    "<<: {server: {port: 1}}\n",
    "? server\n: {port: 3}\n",
    "? [a]\n: b\nserver: {port: 4}\n",
    "{a: 1}: x\nserver: {port: 5}\n",
    "1: x\ntrue: y\n~: z\nserver: {port: 6}\n",
    "server: {port: &p 8}\ncloud: {domain: *p}\n",
    "a: &a [*a]\n",
    // Aliases nine deep, nine wide: expanded only where the schema looks.
    std::string("l: &l [x, x, x, x, x, x, x, x, x]\nm: &m [*l, *l, *l, *l, *l, *l, *l, *l, *l]\n") +
        "n: &n [*m, *m, *m, *m, *m, *m, *m, *m, *m]\no: &o [*n, *n, *n, *n, *n, *n, *n, *n, *n]\n" +
        "p: &p [*o, *o, *o, *o, *o, *o, *o, *o, *o]\nserver: {port: 1}\n",
    "a: " + std::string(10001, '[') + "\n",
    "a:\n" + std::string(10001, '[') + "\n",
    std::string(9990, '[') + std::string(9990, ']') + "\n",
    "cloud:\n  domain: " + std::string(600, 'd') + "\n  dns: {ip: 1.2.3.4}\n",
    std::string(510, ' ') + "\n\"unclosed\n",
    "\xef\xbb\xbfserver: {port: 1}\n",
    "server: {port: 1}\r\ncloud: {domain: x}\r\n",
    "server:\n    port: 10\n    host:   \"h\"   # comment\n",
    "ostracloud:\n    repository: \"\"\n    currentPhase: \"\"\n    completedPhases: []\nserver:\n    port: 5055\n"
    "    host: 0.0.0.0\ncloud:\n    domain: example.com\n    internalDomain: int.example.com\n    dns:\n"
    "        ip: 192.168.8.50\n    router:\n        ip: 192.168.8.1\n    dhcpRange: 192.168.8.100,192.168.8.200\n"
    "    dnsmasq:\n        interface: eth0\ncluster:\n    endpointIp: 192.168.8.60\n    nodes:\n        talos:\n"
    "            version: v1.7.0\n",
};

// Variations of a few documents, one edit each, so that the reader meets faults everywhere.
std::vector<std::string> mutants() {
    // The seeds cover block mappings, a block list with a quoted item, and flow style with a
    // hexadecimal port, so that a single edit can damage each of these forms.
    const std::string seeds[] = {
        "server:\n  port: 8080\n  host: h\ncloud:\n  domain: d\n  dns: {ip: 1.2.3.4}\n",
        "ostracloud:\n  completedPhases:\n    - a\n    - 'b'\ncluster:\n  nodes:\n    talos:\n      version: v1\n",
        "cloud: {domain: \"x\", router: {ip: y}, dhcpRange: [a]}\nserver: {port: 0x10}\n",
    };
    // Mostly characters that have a meaning in YAML, along with space, line break and tab, so that
    // an edit tends to change the structure and not merely a value. The order and length of this
    // string decide which character a draw picks, and so belong to the recording.
    const std::string alphabet = ":-[]{},'\"#&*!|>?%@ \n\tx1~";
    std::vector<std::string> out;
    // A fixed seed and a hand-written generator give the same documents on every run and platform,
    // which the comparison with the recorded inputs needs. The distributions of the standard
    // library may differ between implementations. The arithmetic is unsigned and wraps modulo 2^32
    // by definition.
    uint32_t state = 12345;
    // The comma operator first advances the state and then returns it without its low 8 bits,
    // which repeat with short periods in this kind of generator. The first step takes 12345 to
    // 3554416254 and returns 13884438.
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    for (const auto& seed : seeds) {
        for (int k = 0; k < 120; ++k) {
            std::string doc = seed;
            // The draws come in a fixed order: position, kind of edit, then a character if one is
            // needed. For the first document 13884438 % 71 is 33 and the next draw, 10945575, is 0
            // modulo 3, so the "o" of "cloud" is erased. The state runs on across documents and
            // seeds, so one extra draw or a changed seed text alters every document after it.
            size_t at = next() % doc.size();
            switch (next() % 3) {
                case 0: doc.erase(at, 1); break;
                case 1: doc.insert(at, 1, alphabet[next() % alphabet.size()]); break;
                default: doc[at] = alphabet[next() % alphabet.size()]; break;
            }
            out.push_back(std::move(doc));
        }
    }
    return out;
}

// Folds success and failure into one text, so that both can be recorded and compared in the same
// way. The prefix keeps an error from being mistaken for a parsed document, and ToJSON makes each
// field of a good result visible.
std::string parseOutcome(const std::string& text) {
    auto cfg = config::ParseYAML(text);
    if (!cfg) return "error: " + cfg.error().message();
    return "ok: " + config::ToJSON(*cfg);
}

// The order is part of the recording, because documents are compared by index: the fixed
// documents, then the mutants, the written texts and the boot documents. Anything inserted before
// the end shifts all later records.
std::vector<std::string> allDocuments(const std::vector<std::string>& written) {
    std::vector<std::string> docs = kDocuments;
    for (auto& d : mutants()) docs.push_back(std::move(d));
    // What the writer wrote must read back, at every field position.
    for (const auto& w : written) docs.push_back(w);
    for (const auto& d : kBootDocuments) docs.push_back(d);
    return docs;
}

std::string fixturePath() { return std::string(OSTRA_TESTDATA) + "/config_yaml.json"; }

}  // namespace

// Writes every config first, feeds the results to the reader along with the other documents, and
// checks the round trips before it touches the recording. Those checks therefore hold without any
// fixture, and in recording mode a text that cannot be parsed ends the test before a file is
// written.
TEST(ConfigYAMLFixture, WriterAndReaderMatchTheRecording) {
    std::vector<std::string> written;
    // One text per awkward config, one for the empty config, and one for each boot config, which
    // are again one per awkward text plus four: 2n + 5.
    written.reserve(2 * kAwkward.size() + 5);
    for (size_t i = 0; i < kAwkward.size(); ++i)
        written.push_back(config::MarshalYAML(awkwardConfig(i)));
    written.push_back(config::MarshalYAML(config::Config{}));
    const auto boot = bootConfigs();
    for (const auto& c : boot) written.push_back(config::MarshalYAML(c));
    std::vector<std::string> docs = allDocuments(written);
    // Whatever the writer wrote reads back as the same document (no list is written as []).
    for (size_t i = 0; i < kAwkward.size(); ++i) {
        auto back = config::ParseYAML(written[i]);
        ASSERT_TRUE(back) << "case " << i << ": " << back.error().message() << "\n" << written[i];
        config::Config want = awkwardConfig(i);
        // The writer puts [] for an unset phases list, and the reader returns that as a present,
        // empty list. The expected value is adjusted to match, as the two states cannot be told
        // apart in the file.
        if (!want.Ostracloud.CompletedPhases) want.Ostracloud.CompletedPhases.emplace();
        EXPECT_EQ(*back, want) << "case " << i << "\n" << written[i];
    }
    for (size_t i = 0; i < boot.size(); ++i) {
        // The texts of the boot configs start after the n awkward ones and the single empty
        // config, hence the offset n + 1.
        const auto& text = written[kAwkward.size() + 1 + i];
        auto back = config::ParseYAML(text);
        ASSERT_TRUE(back) << "boot case " << i << ": " << back.error().message() << "\n" << text;
        config::Config want = boot[i];
        // Only the phases list is adjusted. Architectures get no such allowance: an unset list
        // must read back as unset.
        if (!want.Ostracloud.CompletedPhases) want.Ostracloud.CompletedPhases.emplace();
        EXPECT_EQ(*back, want) << "boot case " << i << "\n" << text;
    }

    if (const char* record = std::getenv("OSTRA_RECORD_FIXTURE")) {
        // The ordered variant keeps keys as inserted, marshal before parse and in before out, so
        // that a new recording differs from the old one only where results changed.
        nlohmann::ordered_json out;
        out["marshal"] = written;
        auto& parse = out["parse"] = nlohmann::ordered_json::array();
        for (const auto& d : docs) parse.push_back({{"in", d}, {"out", parseOutcome(d)}});
        // An indent of 1 gives each record lines of its own, which keeps differences readable. By
        // default dump throws on text that is not valid UTF-8, so documents and messages must be
        // valid UTF-8 to be recorded.
        std::ofstream(record) << out.dump(1) << "\n";
        // Skipping returns from the test at once, so a recording run is not compared with the
        // stored fixture and is reported as skipped, not as passed.
        GTEST_SKIP() << "recorded " << record;
    }

    std::ifstream in(fixturePath());
    ASSERT_TRUE(in) << fixturePath();
    auto fixture = nlohmann::json::parse(in);
    const auto& marshal = fixture.at("marshal");
    // The sizes must agree before the loop indexes the recorded array. A difference means that
    // texts or configs were added or removed since the recording was made.
    ASSERT_EQ(marshal.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i], marshal[i].get<std::string>()) << "case " << i;
    }
    const auto& parse = fixture.at("parse");
    ASSERT_EQ(parse.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
        // The inputs are compared with ASSERT because one that differs means the list has shifted,
        // and every later outcome would be held against the wrong record. Outcomes use EXPECT, so
        // that one run shows every document whose result changed.
        ASSERT_EQ(docs[i], parse[i].at("in").get<std::string>()) << "document " << i;
        // The message cuts the document to 200 characters, as some of the nested ones are more
        // than 10000 long.
        EXPECT_EQ(parseOutcome(docs[i]), parse[i].at("out").get<std::string>())
            << "document " << i << ":\n"
            << docs[i].substr(0, 200);
    }
}
