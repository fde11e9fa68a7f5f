// The direct decoder against the node tree decoder: where the direct one answers, both must
// give the same value; where it steps aside, Decode's answer is the tree decoder's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

using ostra::value::Value;
using ostra::yaml::detail::DecodeDirect;
using ostra::yaml::detail::DecodeTree;
namespace fs = std::filesystem;

// DeepEqual, but NaN, which equals nothing, matches NaN.
bool same(const Value& a, const Value& b) {
    return ostra::value::DeepEqual(a, b) || *ostra::yaml::Encode(a) == *ostra::yaml::Encode(b);
}

// Same outcome, and the same value where the direct decoder answers. Says whether it did.
bool agree(const std::string& text) {
    auto direct = DecodeDirect(text);
    auto tree = DecodeTree(text);
    if (!direct) return false;
    EXPECT_TRUE(tree.has_value()) << text << "\n" << tree.error().message();
    if (tree) {
        EXPECT_TRUE(same(*direct, *tree)) << text;
    }
    return true;
}

TEST(DirectDecoder, AgreesWithTheTreeOnEveryFixture) {
    int fixtures = 0, direct = 0;
    for (const auto& e : fs::directory_iterator(YAML_FIXTURES)) {
        if (e.path().extension() != ".yaml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        ++fixtures;
        direct += agree(ss.str());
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

}  // namespace
