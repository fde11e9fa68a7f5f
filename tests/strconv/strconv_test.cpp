// Go's number parsing, JSON string encoding, Unicode classes and strings.Fields; the number
// rows come from Go's own tests, the class rows from Go 1.19 (Unicode 13).

#include "internal/strconv/strconv.hpp"
#include "internal/strconv/base64.hpp"
#include "internal/strconv/fields.hpp"
#include "internal/strconv/unicode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ostra::strconv {
namespace {

constexpr NumError ok = NumError::None, syntax = NumError::Syntax, range = NumError::Range;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUmax = std::numeric_limits<uint64_t>::max();

// Base 0 takes the base from the prefix: "-012345" is octal and gives -5349, but in base 10 it
// gives -12345. Underscores are accepted only with base 0. In base 36 the letters a to z count as
// 10 to 35, so "holycow" starts with 17, 24, 21.
TEST(ParseInt, GoCases) {
    struct Case {
        std::string in;
        int base, bits;
        // Checked on errors too: a syntax error gives 0, while a range error gives the nearest
        // limit for the bit size, such as 127 for "128" in 8 bits.
        int64_t value;
        NumError err;
    } cases[] = {
        {"", 0, 64, 0, syntax},
        {"-0", 0, 64, 0, ok},
        {"+1", 10, 64, 1, ok},
        {"-012345", 0, 64, -012345, ok},
        {"-012345", 10, 64, -12345, ok},
        {"-0X12345", 0, 64, -0x12345, ok},
        {"-12345x", 0, 64, 0, syntax},
        {"9223372036854775807", 0, 64, kMax, ok},
        {"9223372036854775808", 0, 64, kMax, range},
        {"-9223372036854775808", 0, 64, kMin, ok},
        {"-9223372036854775809", 0, 64, kMin, range},
        // A range error wins over bad text after the overflow, as Go stops reading there.
        {"99999999999999999999x", 0, 64, kMax, range},
        {"-1_2_3_4_5", 10, 64, 0, syntax},
        {"-0x_1_2_3_4_5", 0, 64, -0x12345, ok},
        {"-_0x12345", 0, 64, 0, syntax},
        {"_-0x12345", 0, 64, 0, syntax},
        {"0x12345_", 0, 64, 0, syntax},
        {"0x+f", 0, 64, 0, syntax},
        {"+", 0, 64, 0, syntax},
        {"holycow", 36, 64,
         (((((int64_t{17} * 36 + 24) * 36 + 21) * 36 + 34) * 36 + 12) * 36 + 24) * 36 + 32, ok},
        {"g", 16, 64, 0, syntax},
        {"-1000000000000000000000000000000000000000000000000000000000000000", 2, 64, kMin, ok},
        {"-1000000000000000000000000000000000000000000000000000000000000001", 2, 64, kMin, range},
        {"2147483647", 10, 32, 2147483647, ok},
        {"2147483648", 10, 32, 2147483647, range},
        {"-2147483649", 10, 32, -2147483648, range},
        {"-99999999999999999999", 10, 32, -2147483648, range},
        {"128", 0, 8, 127, range},
        {"12", 0, 0, 12, ok},
    };
    for (const Case& c : cases) {
        auto r = ParseInt(c.in, c.base, c.bits);
        EXPECT_EQ(r.value, c.value) << c.in << " base " << c.base << " bits " << c.bits;
        EXPECT_EQ(r.err, c.err) << c.in << " base " << c.base << " bits " << c.bits;
    }
}

// A sign is a syntax error here, even in "-1". An underscore must stand alone between digits or
// right after a prefix, so "0o_1_2_3_4_5" passes and "1__2345" fails. Bases 1 and 37 lie outside
// the range 2 to 36 and count as syntax errors.
TEST(ParseUint, GoCases) {
    struct Case {
        std::string in;
        int base, bits;
        // The octal row starting with 02 is 2^64, one past the maximum, so it gives kUmax with a
        // range error. The row ending in 8 fails as syntax, since 8 is no octal digit.
        uint64_t value;
        NumError err;
    } cases[] = {
        {"0x", 0, 64, 0, syntax},
        {"0b", 0, 64, 0, syntax},
        {"0o377", 0, 64, 255, ok},
        {"0B101", 0, 64, 5, ok},
        {"012345", 0, 64, 012345, ok},
        {"18446744073709551615", 0, 64, kUmax, ok},
        {"18446744073709551616", 0, 64, kUmax, range},
        {"0x10000000000000000", 0, 64, kUmax, range},
        {"01777777777777777777778", 0, 64, 0, syntax},
        {"02000000000000000000000", 0, 64, kUmax, range},
        {"-1", 0, 64, 0, syntax},
        {"1_2_3_4_5", 0, 64, 12345, ok},
        {"1_2_3_4_5", 10, 64, 0, syntax},
        {"1__2345", 0, 64, 0, syntax},
        {"0_1_2_3_4_5", 0, 64, 012345, ok},
        {"0o_1_2_3_4_5", 0, 64, 012345, ok},
        {"0b1__01", 0, 64, 0, syntax},
        {"0x1234__5", 0, 64, 0, syntax},
        {"4294967295", 10, 32, 4294967295u, ok},
        {"4294967296", 10, 32, 4294967295u, range},
        {"1", 1, 64, 0, syntax},
        {"1", 37, 64, 0, syntax},
    };
    for (const Case& c : cases) {
        auto r = ParseUint(c.in, c.base, c.bits);
        EXPECT_EQ(r.value, c.value) << c.in << " base " << c.base << " bits " << c.bits;
        EXPECT_EQ(r.err, c.err) << c.in << " base " << c.base << " bits " << c.bits;
    }
}

TEST(ParseFloat, GoCases) {
    // Overflow gives a signed infinity with a range error, but underflow gives zero with no error.
    // Unlike ParseInt, bad text wins over overflow: "1e1000x" is a syntax error.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // A string rather than a char pointer, because some rows append 10000 zeros. The long
        // decimal is exactly 1 + 2^-53, halfway between two doubles, and rounds to the even one,
        // 1. A single 1 after all those zeros must still tip it up to 1.0000000000000002.
        std::string in;
        int bits;
        // Rows with 32 bits hold the float32 result widened to double.
        // "1.000000059604644775390626" lies just above a float32 halfway point; rounding to double
        // first would land on that point and then fall to 1 instead of 1.0000001.
        double value;
        NumError err;
    } cases[] = {
        {"", 64, 0, syntax},
        {"+1", 64, 1, ok},
        {"1x", 64, 0, syntax},
        {"1.1.", 64, 0, syntax},
        {"1E23", 64, 1e23, ok},
        {"100000000000000016777216", 64, 1.0000000000000003e+23, ok},
        {".5", 64, 0.5, ok},
        {"5.", 64, 5, ok},
        {".", 64, 0, syntax},
        {"0x1fFe2.p0", 64, 131042, ok},
        {"0x0.fp4", 64, 15, ok},
        {"0x1e2", 64, 0, syntax},
        {"1p2", 64, 0, syntax},
        {"-0x0.00p-01234567890123456789", 64, -0.0, ok},
        {"inf", 64, inf, ok},
        {"-Infinity", 64, -inf, ok},
        {"+INF", 64, inf, ok},
        {"infin", 64, 0, syntax},
        {"+nan", 64, 0, syntax},
        {"1.7976931348623158e308", 64, 1.7976931348623157e308, ok},
        {"1.797693134862315808e308", 64, inf, range},
        {"-1e400000", 64, -inf, range},
        {"0x1fffffffffffff.8p+971", 64, inf, range},
        {"1e+18446744073709551616", 64, inf, range},
        {"4e-324", 64, 5e-324, ok},
        {"2e-324", 64, 0, ok},
        {"1e-18446744073709551616", 64, 0, ok},
        {"0x1p-18446744073709551616", 64, 0, ok},
        {"0x0.00000003456788p-1022", 64, 1.694649e-317, ok},
        {"1.00000000000000011102230246251565404236316680908203125", 64, 1, ok},
        {"1.00000000000000011102230246251565404236316680908203125" + std::string(10000, '0') + "1",
         64, 1.0000000000000002, ok},
        {"0x1.00000000000008" + std::string(10000, '0') + "1p0", 64, 1.0000000000000002, ok},
        {"1_23.50_0_0e+1_2", 64, 1.235e+14, ok},
        {"0x_1_2.3_4_5p+1_2", 64, 74565, ok},
        {"_123.5e+12", 64, 0, syntax},
        {"123._5e+12", 64, 0, syntax},
        {"123.5e_+12", 64, 0, syntax},
        {"123.5e+12_", 64, 0, syntax},
        {"0x12.345p+_12", 64, 0, syntax},
        {"1e1000x", 64, 0, syntax},
        // float32: rounded once, to float32, not through float64.
        {"1.000000059604644775390625", 32, 1, ok},
        {"1.000000059604644775390626", 32, 1.0000001f, ok},
        {"0x1.0000011p0", 32, 1.0000001f, ok},
        {"340282346638528859811704183484516925440", 32, 3.4028235e+38f, ok},
        {"3.4028235678e38", 32, inf, range},
        {"-0x1.0p128", 32, -inf, range},
        {"2e-45", 32, 1e-45f, ok},
    };
    for (const Case& c : cases) {
        auto r = ParseFloat(c.in, c.bits);
        EXPECT_EQ(r.value, c.value) << c.in.substr(0, 60) << " bits " << c.bits;
        // Since -0.0 == 0.0, the value check alone would miss a lost minus sign.
        EXPECT_EQ(std::signbit(r.value), std::signbit(c.value)) << c.in.substr(0, 60);
        EXPECT_EQ(r.err, c.err) << c.in.substr(0, 60) << " bits " << c.bits;
    }
    // NaN never equals itself, so it cannot be a row in the table. Case does not matter, but a
    // sign does: "+nan" is a syntax error above.
    for (const char* nan : {"nan", "NaN", "NAN"}) {
        auto r = ParseFloat(nan, 64);
        EXPECT_TRUE(r && std::isnan(r.value)) << nan;
    }
}

TEST(Base64Encode, PaddingAndHighBytes) {
    // One leftover byte needs two padding signs and two leftover bytes need one. The rows with
    // high bytes reach the last two symbols, + and /, and would go wrong if a byte were
    // sign-extended: ff fe 01 splits into 63, 63, 56, 1, which is "//4B".
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\x01", "//4B"},
        {"\xfb\xff", "+/8="},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

// Rows checked against Go's strings.Fields: Unicode white space splits (U+00A0, U+0085,
// U+3000), a zero-width space does not, and invalid bytes stay words.
TEST(Fields, AsGosStrings) {
    // Runs of white space count as one separator and the ends yield no empty words, so input of
    // blanks alone gives an empty list. A lone \xc2 is the start of a cut-off sequence and still
    // counts as a word.
    struct Case {
        std::string in;
        std::vector<std::string_view> words;
    } cases[] = {
        {"", {}},
        {" \t\n\v\f\r ", {}},
        {"  name:  web-1 \r\n", {"name:", "web-1"}},
        {"a\u00a0b\u0085c\u3000d", {"a", "b", "c", "d"}},
        {"a\u200bb", {"a\u200bb"}},
        {"\xff \xc2", {"\xff", "\xc2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Fields(c.in), c.words) << c.in;
}

// One letter per class that holds: p print, l letter, d digit, s space, u upper, l lower,
// T title, n number, P punctuation. U+0870 is a letter only from Unicode 14 on.
TEST(UnicodeClasses, AsGosUnicodePackage) {
    struct Case {
        char32_t r;
        // Letters stand in the order of the function table below, and l has two meanings: "pll"
        // for 'a' is print, letter, lower, while "plu" for 'A' is print, letter, upper. U+1C5 is
        // title case, so it is neither upper nor lower.
        std::string classes;
    } cases[] = {
        {'A', "plu"},   {'a', "pll"},   {'5', "pdn"},   {'_', "pP"},    {'$', "p"},    {' ', "ps"},
        {0xB5, "pll"},  {0x1C5, "plT"}, {0x660, "pdn"}, {0x2167, "pn"}, {0x3000, "s"}, {0x870, ""},
        {0x1F600, "p"}, {0xAD, ""},     {0x2028, "s"},  {0xBF, "pP"},
    };
    for (const Case& c : cases) {
        std::string got;
        // The order must match the string "pldsulTnP" letter for letter, because the same index
        // picks the function and its letter. A new class needs an entry in both.
        bool (*classes[])(char32_t) = {IsPrint, IsLetter, IsDigit,  IsSpace, IsUpper,
                                       IsLower, IsTitle,  IsNumber, IsPunct};
        for (size_t i = 0; i < std::size(classes); ++i)
            if (classes[i](c.r)) got += "pldsulTnP"[i];
        // The code point is cast to an integer so that a failure prints its hexadecimal value.
        EXPECT_EQ(got, c.classes) << std::hex << static_cast<uint32_t>(c.r);
    }
}

}  // namespace
}  // namespace ostra::strconv
