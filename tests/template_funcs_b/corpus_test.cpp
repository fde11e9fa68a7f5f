// Replays calls recorded from the reference oracle (corpus/calls.jsonl, made by gen_corpus.py).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/template_funcs_b/harness.hpp"

namespace funcs_b_test {
namespace {

TEST(Corpus, EveryRecordedCallAgrees) {
    std::ifstream in(std::string(FUNCS_B_SOURCE_DIR) + "/corpus/calls.jsonl");
    ASSERT_TRUE(in) << "corpus missing";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        auto row = nlohmann::json::parse(line);
        std::vector<Value> args;
        for (const auto& a : row["args"]) {
            if (a.is_string()) {
                args.push_back(S(a.get<std::string>()));
            } else if (a.contains("int")) {
                args.push_back(I(a["int"].get<int64_t>()));
            } else {
                args.push_back(I64(a["int64"].get<int64_t>()));
            }
        }
        std::string name = row["f"];
        const ostra::tmpl::Func* f = nullptr;
        auto got = CallVector(name, args, &f);
        std::string shown = got ? ostra::value::FormatDefault(*got) : "ERROR: " + got.error().message();
        std::string want = row.contains("want") ? row["want"].get<std::string>()
                                                : "ERROR: " + row["error"].get<std::string>();
        EXPECT_EQ(shown, want) << line;
        ++cases;
    }
    EXPECT_GT(cases, 100);
}

}  // namespace
}  // namespace funcs_b_test
