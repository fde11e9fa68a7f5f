// Replays calls whose results were recorded from the reference renderer: corpus/typed_calls.jsonl
// (the text form and Go type of each result, made by gen_typed_calls.py from
// corpus/typed_cases.jsonl) and corpus/text_calls.jsonl (text forms, raw bytes and errors,
// made by gen_text_calls.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

// Calls check with each row of a corpus file (one JSON object a line) and the line itself;
// returns how many rows there were (0 when the file is missing).
template <typename F>
int forEachRow(const std::string& name, F check) {
    std::ifstream in(std::string(FUNCS_TEST_DIR) + "/corpus/" + name);
    EXPECT_TRUE(in) << name << " missing";
    std::string line;
    int rows = 0;
    for (; std::getline(in, line); ++rows) check(nlohmann::json::parse(line), line);
    return rows;
}

TEST(Corpus, EveryRecordedTypedCallAgrees) {
    // The recording ran with this variable set (env and expandenv cases).
    setenv("OSTRA_FUNCS_TEST", "bar", 1);
    int rows =
        forEachRow("typed_calls.jsonl", [](const nlohmann::json& row, const std::string& line) {
            std::vector<Value> args;
            for (const auto& a : row["args"]) args.push_back(FromJson(a));
            EXPECT_EQ(Show(row["f"], args), row["want"].get<std::string>()) << line;
        });
    EXPECT_GT(rows, 400);
}

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// An argument of the text corpus: text, {"hex": …} raw bytes, typed numbers, list or dict.
Value decode(const nlohmann::json& a) {
    if (a.is_string()) return S(a.get<std::string>());
    if (a.contains("hex")) return S(unhex(a["hex"].get<std::string>()));
    if (a.contains("int")) return I(a["int"].get<int64_t>());
    if (a.contains("int64")) return I64(a["int64"].get<int64_t>());
    if (a.contains("uint32"))
        return Value::Uint(a["uint32"].get<uint64_t>(), ostra::value::types::Uint32);
    if (a.contains("list")) {
        std::vector<Value> items;
        for (const auto& v : a["list"]) items.push_back(decode(v));
        return Value::MakeList(std::move(items));
    }
    std::map<std::string, Value, std::less<>> m;
    for (const auto& [k, v] : a["dict"].items()) m[k] = decode(v);
    return Value::MakeMap(std::move(m));
}

TEST(Corpus, EveryRecordedTextCallAgrees) {
    EnsureTestZone();
    int rows =
        forEachRow("text_calls.jsonl", [](const nlohmann::json& row, const std::string& line) {
            std::vector<Value> args;
            for (const auto& a : row["args"]) args.push_back(decode(a));
            std::string want = row.contains("want") ? row["want"].get<std::string>()
                               : row.contains("want_hex")
                                   ? unhex(row["want_hex"].get<std::string>())
                                   : "ERROR: " + row["error"].get<std::string>();
            EXPECT_EQ(Text(row["f"], args), want) << line;
        });
    EXPECT_GT(rows, 100);
}

}  // namespace
}  // namespace funcs_test
