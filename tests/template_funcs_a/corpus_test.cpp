// Replays calls whose results were recorded from the reference renderer
// (corpus/calls.jsonl, made by gen_corpus.py from corpus/cases.jsonl).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/template_funcs_a/harness.hpp"

namespace funcs_a_test {
namespace {

TEST(Corpus, EveryRecordedCallAgrees) {
    // The recording ran with this variable set (env and expandenv cases).
    setenv("OSTRA_FUNCS_A", "bar", 1);
    std::ifstream in(std::string(FUNCS_A_SOURCE_DIR) + "/corpus/calls.jsonl");
    ASSERT_TRUE(in) << "corpus missing";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        auto row = nlohmann::json::parse(line);
        std::vector<Value> args;
        for (const auto& a : row["args"]) args.push_back(FromJson(a));
        EXPECT_EQ(Show(row["f"], args), row["want"].get<std::string>()) << line;
        ++cases;
    }
    EXPECT_GT(cases, 400);
}

}  // namespace
}  // namespace funcs_a_test
