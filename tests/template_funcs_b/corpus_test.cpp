// Replays calls recorded from the reference oracle (corpus/calls.jsonl, made by gen_corpus.py).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/template_funcs_b/harness.hpp"

namespace funcs_b_test {
namespace {

// Each pair of digits makes one byte, so "4a0a" gives "J" and a newline. A leftover odd digit is
// dropped, and stoi throws on a pair in which it finds no number.
std::string Unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// A plain JSON string stands for itself; other arguments are objects whose key names the type, so
// an int and an int64 of equal value stay distinct. "hex" can carry bytes that JSON text cannot,
// such as invalid UTF-8. Elements of lists and dicts go through the same steps, and an object with
// none of the earlier keys is read as a dict.
Value Decode(const nlohmann::json& a) {
    if (a.is_string()) return S(a.get<std::string>());
    if (a.contains("hex")) return S(Unhex(a["hex"].get<std::string>()));
    if (a.contains("int")) return I(a["int"].get<int64_t>());
    if (a.contains("int64")) return I64(a["int64"].get<int64_t>());
    if (a.contains("uint32")) return Value::Uint(a["uint32"].get<uint64_t>(), ostra::value::types::Uint32);
    if (a.contains("list")) {
        std::vector<Value> items;
        for (const auto& v : a["list"]) items.push_back(Decode(v));
        return Value::MakeList(std::move(items));
    }
    std::map<std::string, Value, std::less<>> m;
    for (const auto& [k, v] : a["dict"].items()) m[k] = Decode(v);
    return Value::MakeMap(std::move(m));
}

TEST(Corpus, EveryRecordedCallAgrees) {
    std::ifstream in(std::string(FUNCS_B_SOURCE_DIR) + "/corpus/calls.jsonl");
    ASSERT_TRUE(in) << "corpus missing";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        auto row = nlohmann::json::parse(line);
        std::vector<Value> args;
        for (const auto& a : row["args"]) args.push_back(Decode(a));
        std::string name = row["f"];
        const ostra::tmpl::Func* f = nullptr;
        auto got = CallVector(name, args, &f);
        std::string shown = got ? ostra::value::FormatDefault(*got) : "ERROR: " + got.error().message();
        // Errors are compared as text too, so a call that succeeds where the recording failed
        // shows up as a mismatch.
        std::string want = row.contains("want")       ? row["want"].get<std::string>()
                           : row.contains("want_hex") ? Unhex(row["want_hex"].get<std::string>())
                                                      : "ERROR: " + row["error"].get<std::string>();
        EXPECT_EQ(shown, want) << line;
        ++cases;
    }
    // Without a minimum, an empty or cut-off corpus would pass by comparing nothing.
    EXPECT_GT(cases, 100);
}

}  // namespace
}  // namespace funcs_b_test
