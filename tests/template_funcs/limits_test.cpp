// Hostile sizes end in an error, never in exhausted memory or an endless loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One call that must fail, with its arguments already in the types the function declares.
struct Case {
    const char* name;
    std::vector<Value> args;
    const char* error;  // substring of the expected message
};

TEST(Limits, OversizedResultsFail) {
    // With an empty separator this splits into 11 million pieces, and split by "a" into one more
    // than that, all empty.
    std::string big(11'000'000, 'a');  // NOLINT(bugprone-string-constructor): over the bound
    // Small inputs can multiply: replacing the empty string in a million characters inserts 100
    // bytes at 1,000,001 places, about 100 MB. A count of kMax for two bytes overflows the length
    // itself and so has a message of its own. For the wrapping steps, 0 goes to 2 to the 62nd and
    // then to the lowest int64, without reaching the stop.
    const Case cases[] = {
        {"repeat", {I(1'000'000'000), S("ab")}, "exceeds the limit"},
        {"repeat", {I(kMax), S("ab")}, "strings: Repeat count causes overflow"},
        {"indent", {I(1'000'000'000), S("a")}, "exceeds the limit"},
        {"nindent", {I(100), S(std::string(1'000'000, '\n'))}, "exceeds the limit"},
        {"replace",
         {S(""), S(std::string(100, 'x')), S(std::string(1'000'000, 'a'))},
         "exceeds the limit"},
        {"wrapWith",
         {I(1), S(std::string(100, '-')), S(std::string(1'000'000, 'a'))},
         "exceeds the limit"},
        {"until", {I(1'000'000'000'000)}, "exceeds the limit"},
        {"until", {I(-kMax)}, "exceeds the limit"},
        {"untilStep", {I(0), I(kMax), I(1)}, "exceeds the limit"},
        // The counter wraps past the stop value, so Go's loop never ends.
        {"untilStep", {I(0), I(kMax), I(int64_t{1} << 62)}, "exceeds the limit"},
        {"untilStep", {I(kMax - 2), I(kMax), I(5)}, "exceeds the limit"},
        {"untilStep", {I(-kMax), I(-kMax - 1), I(-3)}, "exceeds the limit"},
        {"seq", {I(1), I(50'000'000)}, "exceeds the limit"},
        {"splitList", {S(""), S(big)}, "exceeds the limit"},
        {"split", {S("a"), S(big)}, "exceeds the limit"},
    };
    for (const Case& c : cases) {
        auto r = Call(c.name, c.args);
        // Stops at the first call that succeeds, since there is no error to read below.
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos)
            << c.name << ": " << r.error().message();
    }
}

TEST(Limits, LargeButBoundedResultsWork) {
    auto r = Call("repeat", {I(1 << 20), S("ab")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AsString().size(), size_t{2} << 20);
    // Shows the bound still admits ten million elements, so lowering it below that breaks this
    // test.
    auto u = Call("untilStep", {I(0), I(10'000'000), I(1)});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Size(), 10'000'000u);
}

TEST(Limits, DeepJsonStopsAtGoDepth) {
    std::string ok = std::string(10000, '[') + std::string(10000, ']');
    auto r = Call("mustFromJson", {S(ok)});
    ASSERT_TRUE(r) << r.error().message();
    // Encoding the nested value again checks that the writer copes with the same 10000 levels as
    // the parser.
    auto back = Call("mustToJson", {*r});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->AsString(), ok);

    // One level more than the accepted text, to pin the exact boundary.
    std::string deep = std::string(10001, '[') + std::string(10001, ']');
    EXPECT_EQ(Show("mustFromJson", {S(deep)}),
              "ERR error calling mustFromJson: invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace funcs_test
