// The line decoder and the direct decoder against the node tree decoder: where a fast one
// answers, it must give the tree's value; where it steps aside, Decode's answer is the next one's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

using ostra::value::Value;
using ostra::yaml::detail::DecodeBlock;
using ostra::yaml::detail::DecodeDirect;
using ostra::yaml::detail::DecodeTree;
namespace fs = std::filesystem;

// DeepEqual, but NaN, which equals nothing, matches NaN.
bool same(const Value& a, const Value& b) {
    return ostra::value::DeepEqual(a, b) || *ostra::yaml::Encode(a) == *ostra::yaml::Encode(b);
}

// The tree's value wherever the fast decoder answered. Says whether it did.
bool agreesWithTree(const std::optional<Value>& fast, const std::string& text) {
    if (!fast) return false;
    auto tree = DecodeTree(text);
    EXPECT_TRUE(tree.has_value()) << text << "\n" << tree.error().message();
    if (tree) {
        EXPECT_TRUE(same(*fast, *tree)) << text;
    }
    return true;
}

bool agree(const std::string& text) { return agreesWithTree(DecodeDirect(text), text); }
bool blockAgrees(const std::string& text) { return agreesWithTree(DecodeBlock(text), text); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DirectDecoder, AgreesWithTheTreeOnEveryFixture) {
    int fixtures = 0, direct = 0;
    for (const auto& e : fs::directory_iterator(YAML_FIXTURES)) {
        if (e.path().extension() != ".yaml") continue;
        ++fixtures;
        direct += agree(readFile(e.path()));
    }
    // Most documents are plain: the tree decoder is the exception.
    EXPECT_GT(direct, fixtures / 2) << direct << " of " << fixtures;
}

TEST(DirectDecoder, StepsAsideForWhatOnlyTheTreeDecodes) {
    struct Case {
        const char* text;
        bool direct;
    } cases[] = {
        {"a: 1\nb: [x, {c: d}, 2001-01-01]\n'<<': quoted\n\"k\": ~\n", true},
        {"a: &x {b: [1]}\nc: *x\nd: &s text\ne: *s\n", true},
        {"a: &x 1\nb: &x [2]\nc: *x\n", true},  // the later anchor of a name wins
        {"", true},
        {"--- 1\n--- [\n", true},  // the second document is never read
        {"<<: {a: 1}\n", false},
        {"1: a\n", false},
        {"~: a\n", false},
        {"[a]: b\n", false},
        {"&k a: b\n", false},
        {"a: 1\na: 2\n", false},
        {"a: 1\n'a': 2\n", false},
        {"a: !!int x\n", false},
        {"a: !!map {b: 1}\n", false},
        {"a: *nope\n", false},
        {"a: &x [*x]\n", false},
        {"a: [\n", false},
        {"a: b: c\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(agree(c.text), c.direct) << c.text;
}

// An alias decodes to a value of its own, as in the Go library: a change made through one
// path (the store's set, a template's set) must not show through the other.
TEST(DirectDecoder, AliasesDecodeToValuesOfTheirOwn) {
    auto v = DecodeDirect("a: &x {b: [1]}\nc: *x\n");
    ASSERT_TRUE(v);
    const Value* a = v->AsMap()->Find("a");
    const Value* c = v->AsMap()->Find("c");
    EXPECT_NE(a->AsMap(), c->AsMap());
    EXPECT_NE(a->AsMap()->Find("b")->AsList(), c->AsMap()->Find("b")->AsList());
}

// The alias budget and the depth limit are counted without expanding: the outcome must match
// the tree decoder's, which expands, on both sides of each limit.
TEST(DirectDecoder, LimitsAgreeWithTheTree) {
    int accepted = 0, refused = 0;
    for (int levels = 1; levels <= 6; ++levels) {
        for (int width : {2, 5, 10}) {
            std::string doc = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
            for (int l = 1; l <= levels; ++l) {
                doc += "l" + std::to_string(l) + ": &l" + std::to_string(l) + " [";
                for (int i = 0; i < width; ++i) doc += (i ? ", *l" : "*l") + std::to_string(l - 1);
                doc += "]\n";
            }
            bool ok = DecodeTree(doc).has_value();
            (ok ? accepted : refused)++;
            EXPECT_EQ(DecodeDirect(doc).has_value(), ok) << doc;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);

    // Block nesting, which the direct decoder reads however deep: "- - - x".
    auto nested = [](int depth, const std::string& inner) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "- ";
        return s + inner;
    };
    for (int inner : {4000, 5001, 5002}) {
        std::string doc = "a: &a\n  " + nested(inner, "x") + "\nb:\n  " + nested(4998, "*a") + "\n";
        bool ok = DecodeTree(doc).has_value();
        EXPECT_EQ(ok, inner < 5002) << inner;
        EXPECT_EQ(DecodeDirect(doc).has_value(), ok) << inner;
    }
}

TEST(BlockDecoder, AgreesWithTheTreeOnEveryFixtureAndWhatTheWriterMakesOfIt) {
    int written = 0, taken = 0;
    for (const auto& e : fs::directory_iterator(YAML_FIXTURES)) {
        if (e.path().extension() != ".yaml") continue;
        std::string text = readFile(e.path());
        blockAgrees(text);
        auto decoded = ostra::yaml::Decode(text);
        if (!decoded || !decoded->IsMap()) continue;
        ++written;
        taken += blockAgrees(*ostra::yaml::Encode(*decoded));
    }
    // Most of what the writer lays out is this decoder's (it leaves quoted keys, escapes,
    // and the fixtures' odd texts to the others).
    EXPECT_GT(taken, written / 3) << taken << " of " << written;
}

TEST(BlockDecoder, TakesTheWritersLayoutAndLeavesTheRest) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        // An encrypted store as it is written: literal blocks in a sequence of mappings,
        // empty flow collections, a quoted time, texts holding brackets, commas and colons.
        {"app:\n    k0: ENC[AES256_GCM,data:aGk=,iv:AA==,tag:AA==,type:str]\n    k1: 7\n"
         "sops:\n    kms: []\n    age:\n        - recipient: age1x\n          enc: |\n"
         "            -----BEGIN-----\n              more\n            -----END-----\n"
         "        - recipient: age1y\n          enc: |\n            z\n"
         "    lastmodified: \"2026-12-21T20:12:10Z\"\n    e: {}\n    version: 3.8.1\n",
         true},
        {"a:\nb: ~\nc: null\nd: \"\"\ne: true\nf: 0x1F\ng: 1.5e3\nh: 2001-01-01\n", true},
        {"list:\n  - a b  c\n  -   x:y\n  - k: v\n    l:\n      - 1\n  - -5\n", true},
        {"a:b: c\nhttp://h/p?q=[1],{2}: \"v: w\"\n2001-01-01: date key\n", true},
        {"# leading comment\n\na:\n    # inside\n    b: 1\n\nc: 2", true},
        {"seq:\n    - last\n", true},
        // Forms the other decoders answer.
        {"", false},
        {"- a\n", false},
        {"a: 1 # comment\n", false},
        {"a:\tb\n", false},
        {"a: 1\r\n", false},
        {"a: b: c\n", false},
        {"a: b:\n", false},
        {"a:\n- b\n", false},
        {"a: plain\n  continued\n", false},
        {"a:\n    text\n", false},
        {"a: &x 1\nb: *x\n", false},
        {"a: !!str 1\n", false},
        {"a: 'single'\n", false},
        {"a: \"esc\\n\"\n", false},
        {"a: [b]\n", false},
        {"a: |-\n  x\n", false},
        {"a: |\n  x\n\n  y\n", false},
        {"a: |\n  x", false},
        {"a: |\nb: 1\n", false},
        {"1: a\n", false},
        {"<<: {}\n", false},
        {"a: 1\na: 2\n", false},
        {"a: 1\n---\nb: 2\n", false},
        {"a: caf\xc3\xa9\n", false},
        {"a:\n  - - x\n", false},
        {"a: 1 \n", false},
        {"a : 1\n", false},
        {"? a\n: b\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(blockAgrees(c.text), c.taken) << c.text;

    std::string longKey(1025, 'k');
    EXPECT_FALSE(DecodeBlock(longKey + ": v\n"));
    EXPECT_TRUE(blockAgrees(std::string(1024, 'k') + ": v\n"));
}

}  // namespace
