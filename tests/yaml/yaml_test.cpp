// The YAML layer against the reference outputs in fixtures/ (see fixtures/regen.sh), plus
// what fixtures cannot show: values that never come from a decoded document, and hostile input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/strconv/quote.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

using ostra::value::Value;
namespace types = ostra::value::types;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    // Binary mode keeps line endings as they are, since outputs are compared byte for byte. A file
    // that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixtures that have a file with the given extension next to NAME.yaml ("" for all).
std::vector<std::string> fixtureNames(const char* with) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(YAML_FIXTURES)) {
        if (e.path().extension() != ".yaml") continue;
        fs::path other = e.path();
        // With "" the first test is false and no companion file is looked for. Otherwise
        // replace_extension changes only the copy, so e.path() still gives the fixture's own name
        // below.
        if (*with && !fs::exists(other.replace_extension(with))) continue;
        names.push_back(e.path().stem().string());
    }
    // Directory order is unspecified; sorting keeps the order of the tests the same between runs
    // and machines.
    std::sort(names.begin(), names.end());
    return names;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string s = info.param;
    // GoogleTest accepts only letters, digits and underscores here, so "block-map" becomes
    // "block_map". Two fixtures that differ only in "-" against "_" would clash.
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

class Fixture : public testing::TestWithParam<std::string> {
protected:
    // The extension comes with its dot and is appended to the bare fixture name: "x" and ".out"
    // give "x.out".
    fs::path path(const char* ext) const { return fs::path(YAML_FIXTURES) / (GetParam() + ext); }
};

// Decoding then encoding gives the reference's bytes, or its error text.
using FixtureRoundTrip = Fixture;
using FixtureTypes = Fixture;

TEST_P(FixtureRoundTrip, DecodeEncode) {
    std::string input = readFile(path(".yaml"));
    auto decoded = ostra::yaml::Decode(input);
    // The presence of an .err file alone decides that a fixture must fail; its .out file is then
    // not looked at.
    if (fs::exists(path(".err"))) {
        std::string want = readFile(path(".err"));
        // The file ends in a newline that the error message lacks. Only one is removed, so any
        // further newline still counts as a difference.
        if (!want.empty() && want.back() == '\n') want.pop_back();
        ASSERT_FALSE(decoded.has_value()) << "decoding should fail with: " << want;
        EXPECT_EQ(decoded.error().message(), want);
        return;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    auto encoded = ostra::yaml::Encode(*decoded);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    EXPECT_EQ(*encoded, readFile(path(".out")));
}

// Go's strconv.Quote.
std::string goQuote(std::string_view s) { return ostra::strconv::Quote(s); }

// The reference's dump of decoded values: each value with its Go type.
void dumpTypes(std::string& out, const Value& v, const std::string& indent) {
    // The caller has already written the indentation and the key or index, so each branch finishes
    // that line and puts children two spaces deeper. For {a: [1]} the line of "a" starts with two
    // spaces and that of its item [0] with four.
    if (v.IsMap()) {
        out += v.type()->name + "\n";
        std::vector<std::string> keys;
        for (const auto& [k, item] : v.AsMap()->entries) keys.push_back(k);
        // Sorting makes the dump independent of the order in which the map stores its entries.
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) {
            out += indent + "  " + goQuote(k) + ": ";
            dumpTypes(out, *v.AsMap()->Find(k), indent + "  ");
        }
    } else if (v.IsAnyMap()) {
        // The reference prints these in Go's random map order: fixtures keep them to one key.
        out += v.type()->name + "\n";
        for (const auto& [k, item] : v.AsAnyMap()->entries) {
            out += indent + "  " +
                   (k.IsString() ? goQuote(k.AsString()) : ostra::value::FormatDefault(k)) + ": ";
            dumpTypes(out, item, indent + "  ");
        }
    } else if (v.IsList()) {
        out += v.type()->name + "\n";
        const auto& items = v.AsList()->items;
        for (size_t i = 0; i < items.size(); ++i) {
            out += indent + "  [" + std::to_string(i) + "]: ";
            dumpTypes(out, items[i], indent + "  ");
        }
    } else if (v.IsNil()) {
        out += "<nil> <nil>\n";
    } else if (v.IsString()) {
        out += "string " + goQuote(v.AsString()) + "\n";
    } else if (v.IsInteger() && v.type()->IsUnsigned()) {
        char buf[32];
        // Unsigned values are dumped in hexadecimal, so 42 appears as 0x2a, while signed ones take
        // the decimal branch below.
        snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v.AsUint()));
        out += v.type()->name + " " + buf + "\n";
    } else {
        out += v.type()->name + " " + ostra::value::FormatDefault(v) + "\n";
    }
}

// Scalars and collections get the Go types the reference reports.
TEST_P(FixtureTypes, Decode) {
    auto decoded = ostra::yaml::Decode(readFile(path(".yaml")));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    std::string got;
    dumpTypes(got, *decoded, "");
    EXPECT_EQ(got, readFile(path(".types")));
}

// The fixture directory is listed when the test program starts, so a new fixture becomes a test
// without recompiling. The type tests cover just the fixtures with a .types file.
INSTANTIATE_TEST_SUITE_P(Yaml, FixtureRoundTrip, testing::ValuesIn(fixtureNames("")), testName);
INSTANTIATE_TEST_SUITE_P(Yaml, FixtureTypes, testing::ValuesIn(fixtureNames(".types")), testName);

TEST(YamlDecode, GeneralMappingKeepsKeyTypes) {
    // Keys of several types share one mapping here, so the result must be the general map rather
    // than the string-keyed one. The indexed checks below also rely on entries keeping document
    // order.
    auto v = ostra::yaml::Decode("1: a\ntrue: b\n~: c\nx: d\n1.5: e\n");
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->IsAnyMap());
    EXPECT_EQ(v->type(), types::MapAnyAny);
    const auto& e = v->AsAnyMap()->entries;
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].first.type(), types::Int);
    EXPECT_EQ(e[1].first.type(), types::Bool);
    EXPECT_TRUE(e[2].first.IsNil());
    EXPECT_EQ(e[3].first.type(), types::String);
    EXPECT_EQ(e[4].first.type(), types::Float64);
    // Lookup goes by a typed key: the integer 1 must find "a", not the entry under true.
    ASSERT_NE(v->AsAnyMap()->Find(Value::Int(1)), nullptr);
    EXPECT_EQ(v->AsAnyMap()->Find(Value::Int(1))->AsString(), "a");
}

// Values that templates and commands hand to the writer, with what the Go writer prints for
// the same Go values.
TEST(YamlEncode, GoValuesNotFromDocuments) {
    auto text = [](std::string s) { return Value::String(std::move(s)); };
    // Written plain, these strings would read back as an integer, a boolean and null, hence the
    // quotes in the expected text.
    std::map<std::string, Value, std::less<>> strMap{
        {"b", text("2")}, {"a", text("true")}, {"c", text("")}};
    // A typed nil still prints as an empty collection of its kind, [] or {}; only the untyped nil
    // becomes null.
    std::map<std::string, Value, std::less<>> nils{{"nilslice", Value::NilOf(types::SliceAny)},
                                                   {"nilmap", Value::NilOf(types::MapStringAny)},
                                                   {"nil", Value()}};
    std::map<std::string, Value, std::less<>> inner{{"a", Value::MakeList()},
                                                    {"b", Value::MakeMap()}};
    std::map<std::string, Value, std::less<>> withList{
        {"k", Value::MakeList({Value::MakeMap(inner)})}};
    // A key that spans lines cannot stand before a simple colon, so the explicit "? " form is
    // expected, with the value after its own ": " line start.
    std::map<std::string, Value, std::less<>> deepKey{
        {"a\nb", Value::MakeMap({{"c", Value::Int(1)}})}};
    // Some expected texts need explaining. General keys sort by number with false as 0 and true as
    // 1, giving -1, false, true, 1.5, 2, then null and the string. The strings "n" and "yes" are
    // quoted because YAML 1.1 readers take them for booleans. The float32 must be printed at its
    // own precision: widened to a double first, 0.1 would come out as 0.10000000149011612. The
    // bytes ff fe are not valid UTF-8 and become base64 under !!binary.
    struct Case {
        const char* name;
        Value v;
        const char* want;
    } cases[] = {
        {"map[string]string", Value::MakeMap(strMap, types::MapStringString),
         "a: \"true\"\nb: \"2\"\nc: \"\"\n"},
        {"[]string", Value::MakeList({text("x"), text("1"), text("y z")}, types::SliceString),
         "- x\n- \"1\"\n- y z\n"},
        {"int64", Value::Int(-5, types::Int64), "-5\n"},
        {"uint8", Value::Uint(200, types::Uint8), "200\n"},
        {"float32", Value::Float(static_cast<float>(0.1), types::Float32), "0.1\n"},
        {"float64", Value::Float(0.1), "0.1\n"},
        {"typed nils", Value::MakeMap(nils), "nil: null\nnilmap: {}\nnilslice: []\n"},
        {"general keys",
         Value::MakeAnyMap({{Value::Bool(true), text("t")},
                            {Value::Bool(false), text("f")},
                            {Value(), text("n")},
                            {Value::Int(2), text("two")},
                            {Value::Float(1.5), text("x")},
                            {text("s"), text("str")},
                            {Value::Int(-1), text("m")}}),
         "-1: m\nfalse: f\ntrue: t\n1.5: x\n2: two\nnull: \"n\"\ns: str\n"},
        {"invalid UTF-8", text("\xff\xfe"), "!!binary //4=\n"},
        {"NUL bytes", text(std::string(3, '\0')), "\"\\0\\0\\0\"\n"},
        {"empties in a list", Value::MakeMap(withList), "k:\n    - a: []\n      b: {}\n"},
        {"nested lists",
         Value::MakeList({Value::MakeList({Value::MakeList({Value::Int(1)})}), text("a\nb")}),
         "- - - 1\n- |-\n  a\n  b\n"},
        {"multi-line key", Value::MakeMap(deepKey), "? |-\n    a\n    b\n:   c: 1\n"},
        // A struct's fields in declaration order, not sorted; an empty struct prints as {}.
        {"record",
         Value::MakeRecord(
             {{text("zeta"), Value::Int(1)},
              {text("alpha"),
               Value::MakeRecord({{text("b"), text("yes")}, {text("a"), text("")}},
                                 types::Named("t.Inner", ostra::value::GoKind::Struct))},
              {text("empty"),
               Value::MakeRecord({}, types::Named("t.Empty", ostra::value::GoKind::Struct))},
              {text("list"), Value::MakeList({text("- x")}, types::SliceString)}},
             types::Named("t.Outer", ostra::value::GoKind::Struct)),
         "zeta: 1\nalpha:\n    b: \"yes\"\n    a: \"\"\nempty: {}\nlist:\n    - '- x'\n"},
    };
    for (const auto& c : cases) {
        auto out = ostra::yaml::Encode(c.v);
        ASSERT_TRUE(out.has_value()) << c.name;
        EXPECT_EQ(*out, c.want) << c.name;
    }
}

// What is written reads back as the same values.
TEST(YamlEncode, ReadsBackUnchanged) {
    // Most of these strings survive only if the writer quotes or escapes them: a plain "1" or
    // "null" would change type, and " x" would lose its space.
    const char* docs[] = {
        "a: \"true\"\nb: [\"1\", \"\", \" x\", \"y \", \"a: b\", \"#c\", \"null\"]\n",
        "t: \"tab\\there\"\nn: \"two\\nlines\\n\\n\"\nlead: \"\\n x\"\nu: \"\\u2028 \\ufeff \\x01\"\n",
        "? [1]\n: x\n",
    };
    for (const char* doc : docs) {
        auto v = ostra::yaml::Decode(doc);
        if (!v) continue;  // a list key is rejected, as the Go decoder does
        auto out = ostra::yaml::Encode(*v);
        ASSERT_TRUE(out.has_value());
        auto again = ostra::yaml::Decode(*out);
        ASSERT_TRUE(again.has_value()) << *out;
        // The values are compared, not the texts, because the writer may choose another layout or
        // quoting style than the source.
        EXPECT_TRUE(ostra::value::DeepEqual(*v, *again)) << doc << "\n->\n" << *out;
    }
}

// Hostile documents end in a clear error, quickly and without a crash.
TEST(YamlHostile, DepthLimits) {
    // Exactly 10000 levels must still be accepted, and the encoder must manage the same depth as
    // the decoder.
    std::string atLimit = std::string(10000, '[') + std::string(10000, ']');
    auto v = ostra::yaml::Decode(atLimit);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    auto out = ostra::yaml::Encode(*v);
    ASSERT_TRUE(out.has_value());

    std::string blockAtLimit;
    // Each "- " on the one line opens another block sequence, so this reaches the limit without
    // any brackets.
    for (int i = 0; i < 10000; ++i) blockAtLimit += "- ";
    ASSERT_TRUE(ostra::yaml::Decode(blockAtLimit + "x").has_value());

    // Each document goes one level too far. The brackets are never closed, so the limit has to
    // trip while they are being opened, before the missing ends could be reported. The third case
    // also checks that the message gives the line on which the excess occurs.
    struct Case {
        std::string doc;
        std::string want;
    } cases[] = {
        {std::string(10001, '['), "yaml: exceeded max depth of 10000"},
        {blockAtLimit + "- x", "yaml: exceeded max depth of 10000"},
        {"a:\n  " + std::string(10001, '{'), "yaml: line 2: exceeded max depth of 10000"},
    };
    for (const auto& c : cases) {
        auto r = ostra::yaml::Decode(c.doc);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.want);
    }
}

// libyaml rescans every open flow level per token: lots of content deep inside flow
// collections is refused instead of stalling for minutes.
TEST(YamlHostile, WideContentInDeepFlow) {
    // A depth of 9000 stays below the nesting limit, so a different check must refuse this.
    // Visiting 9000 open levels for each of 100001 items would take about 900 million steps.
    std::string doc = std::string(9000, '[');
    for (int i = 0; i < 100000; ++i) doc += "1,";
    doc += "1" + std::string(9000, ']');
    auto r = ostra::yaml::Decode(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "yaml: line 1: too much content inside deeply nested flow collections");
}

// Aliases can nest a value deeper than the text does; past the depth limit that is refused
// (the Go library would build it and overflow callers that walk it).
TEST(YamlHostile, DeepThroughAliases) {
    std::string deep = std::string(6000, '[') + std::string(6000, ']');
    // The alias sits inside 1 + 5999 = 6000 lists and brings 6000 more, so the value would be
    // 12000 deep although neither bracketed run in the text passes 6000.
    std::string doc = "a: &a " + deep + "\nb: &b [" + std::string(5999, '[') + "*a" +
                      std::string(5999, ']') + "]\n";
    auto r = ostra::yaml::Decode(doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "yaml: exceeded max depth of 10000");
}

TEST(YamlHostile, HugeScalar) {
    // This is 20 MiB in a single plain scalar; comparing the length shows that it is neither
    // refused nor cut short.
    std::string big(20 << 20, 'x');
    auto v = ostra::yaml::Decode("a: " + big + "\n");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->AsMap()->Find("a")->AsString().size(), big.size());
}

// Expanding aliases is budgeted like the Go decoder: a bomb fails fast, modest reuse passes.
TEST(YamlHostile, AliasExpansionBudget) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    std::string prev = "a";
    // Each line from b to j refers ten times to the one before it. Starting from ten scalars in a,
    // full expansion of j would give 10^10 of them from less than 500 bytes of text.
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
        bomb += "]\n";
        prev = std::string(1, c);
    }
    auto r = ostra::yaml::Decode(bomb);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");

    std::string reuse = "base: &b {x: 1, y: [1, 2, 3]}\n";
    // Repeating one small mapping 500 times adds only a few thousand nodes, so a limit on the mere
    // number of aliases would be too strict.
    for (int i = 0; i < 500; ++i) reuse += "k" + std::to_string(i) + ": *b\n";
    auto ok = ostra::yaml::Decode(reuse);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    // The base entry and k0 to k499 make 501.
    EXPECT_EQ(ok->AsMap()->entries.size(), 501u);
}

}  // namespace
