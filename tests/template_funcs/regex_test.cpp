/*
 * Checks the regex functions against Go's regexp behaviour, mostly as tables of name, arguments
 * and expected text run by RunTable. Failures come back from Text as strings, so error cases sit
 * in the same tables as results. Where the text form hides a difference, such as a nil list
 * against an empty one, the tests call the function and look at the value.
 */
#include <gtest/gtest.h>

#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

// The argument list does not own its values: they last until the RunTable call that lists them
// ends, so a Case must not be kept longer.
struct Case {
    const char* name;
    std::initializer_list<Value> args;
    const char* want;
};

void RunTable(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Text(c.name, c.args), c.want) << c.name;
}

// In "abc" the pattern x* matches emptily at positions 0 to 3, and four empty strings print as
// three spaces. Matching sees the text before the current position, so \bx finds the first x of
// "xx" but not the second. A pattern that does not compile makes regexMatch answer false.
TEST(Regex, FindAllFollowsGosMatchIteration) {
    RunTable({
        {"regexFindAll", {S("a(x*)"), S("axxabaxa"), I(-1)}, "[axx a ax a]"},
        {"regexFindAll",
         {S("x*"), S("abc"), I(-1)},
         "[   ]"},  // no empty match right after a match
        {"regexFindAll", {S("a"), S("aaa"), I(2)}, "[a a]"},
        {"regexFindAll", {S("."), S("h\xC3\xA9llo"), I(-1)}, "[h \xC3\xA9 l l o]"},
        {"regexFindAll", {S("\\bx"), S("x xx"), I(-1)}, "[x x]"},
        {"regexFind", {S("[0-9]+"), S("ab123cd45")}, "123"},
        {"regexFind", {S("z"), S("abc")}, ""},
        {"mustRegexFind", {S("a"), S("ba")}, "a"},
        {"regexMatch", {S("^[a-z]+$"), S("abc")}, "true"},
        {"regexMatch", {S("(?i)ABC"), S("xabcx")}, "true"},
        {"regexMatch", {S("(("), S("x")}, "false"},
    });
    // No match, or n == 0, is a nil []string.
    for (int64_t n : {-1, 0}) {
        // The two rounds differ: -1 searches a text without a match, while 0 asks for no results
        // from a text that has three. The nil list must still carry its slice type.
        Value v = *Call("regexFindAll", {S("a"), S(n ? "b" : "aaa"), I(n)});
        EXPECT_EQ(v.type(), ostra::value::types::SliceString);
        EXPECT_TRUE(v.IsNilish());
    }
}

// A reference takes the longest run of name characters, so $1x and $10 name groups that do not
// exist and expand to nothing, while ${1}x gives "ax". A leading zero does not name a group
// either, $$ is one dollar sign, and an unfinished ${ stays as written. The literal forms expand
// nothing.
TEST(Regex, ReplaceExpandsLikeGo) {
    RunTable({
        {"regexReplaceAll", {S("a(x*)b"), S("-ab-axxb-"), S("${1}W")}, "-W-xxW-"},
        {"regexReplaceAll",
         {S("a(x*)b"), S("-ab-axxb-"), S("$1W")},
         "---"},  // $1W names group "1W"
        {"regexReplaceAll", {S("(?P<n>x+)"), S("axxb"), S("<$n>")}, "a<xx>b"},
        {"regexReplaceAll", {S("x*"), S("abc"), S("-")}, "-a-b-c-"},
        {"regexReplaceAll", {S("a"), S("aaa"), S("$$")}, "$$$"},
        {"regexReplaceAll", {S("a"), S("a"), S("${")}, "${"},
        {"regexReplaceAll", {S("(a)"), S("a"), S("$01|$1x|${1}x|$10")}, "||ax|"},
        {"regexReplaceAllLiteral", {S("a(x*)b"), S("-ab-axxb-"), S("${1}")}, "-${1}-${1}-"},
        {"mustRegexReplaceAllLiteral", {S("a"), S("ba"), S("$1")}, "b$1"},
        {"mustRegexReplaceAll", {S("a"), S("ba"), S("c")}, "bc"},
    });
}

// The last argument caps the number of pieces, and the final piece keeps the unsplit rest, as in
// "nana". An empty match at the start does not produce an empty first piece.
TEST(Regex, Split) {
    RunTable({
        {"regexSplit", {S("a"), S("banana"), I(-1)}, "[b n n ]"},
        {"regexSplit", {S("a"), S("banana"), I(2)}, "[b nana]"},
        {"regexSplit", {S(""), S("abc"), I(-1)}, "[a b c]"},
        {"regexSplit", {S("x*"), S("axbxc"), I(-1)}, "[a b c]"},
        {"regexSplit", {S("a"), S(""), I(-1)}, "[]"},
        {"regexSplit", {S("^"), S("ab"), I(-1)}, "[ab]"},
        {"mustRegexSplit", {S("a"), S("bab"), I(-1)}, "[b b]"},
    });
    // One empty string and no strings both print as [], so the sizes tell them apart: an empty
    // text gives one piece, unless the pattern is empty too.
    EXPECT_EQ(Call("regexSplit", {S("a"), S(""), I(-1)})->Size(), 1u);
    EXPECT_EQ(Call("regexSplit", {S(""), S(""), I(-1)})->Size(), 0u);
    EXPECT_TRUE(Call("regexSplit", {S("a"), S("banana"), I(0)})->IsNilish());
}

// The quoted part is the piece at fault, such as ** or z-a, though an unbalanced parenthesis
// quotes the whole pattern. Repeat counts stop at 1000 in Go, so 2000 is refused.
TEST(Regex, CompileErrorsUseGosTexts) {
    RunTable({
        {"mustRegexMatch",
         {S("(("), S("x")},
         "ERROR: error parsing regexp: missing closing ): `((`"},
        {"mustRegexMatch",
         {S("a**"), S("x")},
         "ERROR: error parsing regexp: invalid nested repetition operator: `**`"},
        {"mustRegexMatch",
         {S("\\8"), S("x")},
         "ERROR: error parsing regexp: invalid escape sequence: `\\8`"},
        {"mustRegexMatch", {S("a)"), S("x")}, "ERROR: error parsing regexp: unexpected ): `a)`"},
        {"mustRegexMatch",
         {S("x{2000}"), S("x")},
         "ERROR: error parsing regexp: invalid repeat count: `{2000}`"},
        {"mustRegexMatch",
         {S("[z-a]"), S("x")},
         "ERROR: error parsing regexp: invalid character class range: `z-a`"},
        {"mustRegexMatch",
         {S("*"), S("x")},
         "ERROR: error parsing regexp: missing argument to repetition operator: `*`"},
        {"mustRegexSplit",
         {S("(("), S("x"), I(1)},
         "ERROR: error parsing regexp: missing closing ): `((`"},
        // The non-must forms panic in MustCompile; its text quotes the pattern.
        {"regexFindAll",
         {S("(("), S("x"), I(1)},
         "ERROR: regexp: Compile(`((`): error parsing regexp: missing closing ): `((`"},
        {"regexFind",
         {S("a["), S("x")},
         "ERROR: regexp: Compile(`a[`): error parsing regexp: missing closing ]: `[`"},
    });
}

TEST(Regex, QuoteMeta) {
    // Digits and letters stay as they are; the rest of this text gets a backslash.
    EXPECT_EQ(Text("regexQuoteMeta", {S("1.2+[x]^$")}), "1\\.2\\+\\[x\\]\\^\\$");
}

}  // namespace
}  // namespace funcs_test
