/*
 * Covers the smaller function groups: encodings, digests, random values, UUIDs and host lookup.
 * Fixed answers are compared as text through the harness, while random results are judged by their
 * shape, range and contents. The Base64 and Base32 helpers are also called directly, both for
 * round trips and to open up what randBytes returns.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "internal/template/funcs/encoding.hpp"
#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

// The reported offset is not always the offending character. "YWJ" gives the start of its
// unfinished group, 0; "aG=" gives the end of the input, 3, where more padding was due; and "aG=a"
// gives its first padding character, 2.
TEST(Encoding, RoundTripsAndGosDecodeErrors) {
    struct Case {
        const char *name, *in, *want;
    } table[] = {
        {"b64enc", "hello!", "aGVsbG8h"},
        {"b64enc", "hi", "aGk="},
        {"b64dec", "YWJj\nZA==", "abcd"},  // newlines are skipped
        {"b64dec", "!!", "illegal base64 data at input byte 0"},
        {"b64dec", "YWJ", "illegal base64 data at input byte 0"},
        {"b64dec", "YW Jj", "illegal base64 data at input byte 2"},
        {"b64dec", "aGk=x", "illegal base64 data at input byte 4"},
        {"b64dec", "a===", "illegal base64 data at input byte 1"},
        {"b64dec", "aG=", "illegal base64 data at input byte 3"},
        {"b64dec", "aG=a", "illegal base64 data at input byte 2"},
        {"b32enc", "hello", "NBSWY3DP"},
        {"b32enc", "h", "NA======"},
        {"b32dec", "NBSWY3DP", "hello"},
        {"b32dec", "NA======", "h"},
        {"b32dec", "x", "illegal base32 data at input byte 0"},
        {"b32dec", "NA=", "illegal base32 data at input byte 3"},
        {"b32dec", "NAx=====", "illegal base32 data at input byte 2"},
        {"b32dec", "N=======", "illegal base32 data at input byte 1"},
    };
    // The decoders return their error message as an ordinary string, which is why the expected
    // texts have no "ERROR: " in front.
    for (const Case& c : table) EXPECT_EQ(Text(c.name, {S(c.in)}), c.want) << c.name << " " << c.in;
    std::string bytes;
    // Covers each byte value, zero included. The 256 bytes leave one over after groups of three
    // and of five, so both encodings have to pad.
    for (int i = 0; i < 256; ++i) bytes += char(i);
    EXPECT_EQ(*ostra::tmpl::funcs::Base64Decode(ostra::tmpl::funcs::Base64Encode(bytes)), bytes);
    EXPECT_EQ(*ostra::tmpl::funcs::Base32Decode(ostra::tmpl::funcs::Base32Encode(bytes)), bytes);
}

TEST(Hashes, KnownDigests) {
    EXPECT_EQ(Text("sha1sum", {S("abc")}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Text("sha256sum", {S("")}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // This checksum prints in decimal, unlike the hexadecimal digests above, and starts from 1 for
    // empty input.
    EXPECT_EQ(Text("adler32sum", {S("")}), "1");
    EXPECT_EQ(Text("adler32sum", {S("Wikipedia")}), "300286872");
}

TEST(Random, StringsHaveTheirCharsetAndLength) {
    struct Case {
        const char *name, *pattern;
    } table[] = {
        {"randAlphaNum", "[A-Za-z0-9]{200}"},
        {"randAlpha", "[A-Za-z]{200}"},
        {"randNumeric", "[0-9]{200}"},
        {"randAscii", "[ -~]{200}"},
    };
    for (const Case& c : table) {
        std::string s = Text(c.name, {I(200)});
        EXPECT_TRUE(std::regex_match(s, std::regex(c.pattern))) << c.name << ": " << s;
        EXPECT_EQ(Text(c.name, {I(0)}), "");
        EXPECT_EQ(Text(c.name, {I(-5)}), "");  // the library swallows the error
    }
    // A huge count is refused instead of exhausting memory.
    EXPECT_EQ(Text("randAlpha", {I(int64_t(1) << 40)}).rfind("ERROR: ", 0), 0u);
    // Two draws of 32 characters from 62 symbols practically cannot agree unless the generator
    // repeats itself.
    EXPECT_NE(Text("randAlphaNum", {I(32)}), Text("randAlphaNum", {I(32)}));
}

TEST(Random, BytesIntsAndShuffle) {
    // The result is Base64 text, so it has to be decoded before its 30 bytes can be counted.
    std::string b = Text("randBytes", {I(30)});
    auto raw = ostra::tmpl::funcs::Base64Decode(b);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 30u);
    EXPECT_EQ(Text("randBytes", {I(-1)}), "ERROR: runtime error: makeslice: len out of range");
    EXPECT_EQ(Text("randBytes", {I(int64_t(1) << 40)}).rfind("ERROR: ", 0), 0u);

    // The upper bound is exclusive, leaving the six values -3 to 2. With even draws, 200 of them
    // miss one of the six about once in 10 to the 15th runs.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        int64_t v = Call("randInt", {I(-3), I(3)})->AsInt();
        EXPECT_GE(v, -3);
        EXPECT_LT(v, 3);
        seen.insert(std::to_string(v));
    }
    EXPECT_EQ(seen.size(), 6u);
    // An empty range is an error. For the full int64 range the width, 2 to the 64th minus 1, wraps
    // to -1 and is refused in the same way.
    EXPECT_EQ(Text("randInt", {I(5), I(5)}), "ERROR: invalid argument to Intn");
    EXPECT_EQ(Text("randInt", {I(INT64_MIN), I(INT64_MAX)}),
              "ERROR: invalid argument to Intn");  // wraps, as Go's int

    // Shuffling moves whole runes.
    std::string s = Text("shuffle", {S("h\xC3\xA9llo")});
    std::multiset<std::string> runes;
    for (size_t i = 0; i < s.size();) {
        // Enough for this text, whose one character outside ASCII takes two bytes; longer
        // sequences would need more cases.
        size_t n = (uint8_t(s[i]) >= 0xC0) ? 2 : 1;
        runes.insert(s.substr(i, n));
        i += n;
    }
    // A multiset ignores the order but still counts both letters l, and a split two-byte character
    // would not match.
    EXPECT_EQ(runes, (std::multiset<std::string>{"h", "\xC3\xA9", "l", "l", "o"}));
    EXPECT_EQ(Text("shuffle", {S("")}), "");
}

TEST(Uuid, Version4Format) {
    std::string u = Text("uuidv4");
    // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which
    // marks the variant.
    EXPECT_TRUE(std::regex_match(
        u, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << u;
    EXPECT_NE(u, Text("uuidv4"));
}

TEST(Net, LookupOnLoopbackNamesAndLiterals) {
    std::string a = Text("getHostByName", {S("localhost")});
    // Which loopback address comes back depends on the machine's resolver, so either is accepted.
    EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << a;
    EXPECT_EQ(Text("getHostByName", {S("10.1.2.3")}), "10.1.2.3");  // literals are not looked up
    // The interface suffix after the percent sign has to survive.
    EXPECT_EQ(Text("getHostByName", {S("fe80::1%lo")}), "fe80::1%lo");
    // An empty name ends in the same message randInt gives for an empty range.
    EXPECT_EQ(Text("getHostByName", {S("")}), "ERROR: invalid argument to Intn");
}

}  // namespace
}  // namespace funcs_test
