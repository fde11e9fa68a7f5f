// The line decoder against the node tree decoder: where the line decoder answers, both must
// give the same value; everything else it leaves to the others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/yaml.hpp"

namespace {

using ostra::value::Value;
using ostra::yaml::detail::DecodeBlock;
using ostra::yaml::detail::DecodeTree;
namespace fs = std::filesystem;

// Same value as the tree decoder's wherever the line decoder answers. Says whether it did.
bool agree(const std::string& text) {
    auto block = DecodeBlock(text);
    if (!block) return false;
    auto tree = DecodeTree(text);
    EXPECT_TRUE(tree.has_value()) << text << "\n" << tree.error().message();
    if (tree) {
        EXPECT_TRUE(ostra::value::DeepEqual(*block, *tree) ||
                    *ostra::yaml::Encode(*block) == *ostra::yaml::Encode(*tree))
            << text;
    }
    return true;
}

TEST(BlockDecoder, AgreesWithTheTreeOnEveryFixtureAndWhatTheWriterMakesOfIt) {
    int written = 0, taken = 0;
    for (const auto& e : fs::directory_iterator(YAML_FIXTURES)) {
        if (e.path().extension() != ".yaml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        agree(ss.str());
        auto decoded = ostra::yaml::Decode(ss.str());
        if (!decoded || !decoded->IsMap()) continue;
        ++written;
        taken += agree(*ostra::yaml::Encode(*decoded));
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
    for (const Case& c : cases) EXPECT_EQ(agree(c.text), c.taken) << c.text;

    std::string longKey(1025, 'k');
    EXPECT_FALSE(DecodeBlock(longKey + ": v\n"));
    EXPECT_TRUE(agree(std::string(1024, 'k') + ": v\n"));
}

}  // namespace
