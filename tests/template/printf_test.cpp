// fmt.Sprintf over every kind of value; expectations are what Go 1.19's fmt prints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/template/func.hpp"
#include "internal/template/text.hpp"

namespace ostra::tmpl {
namespace {

using value::Value;
namespace types = value::types;

// Operand notation: i:42 (int), i8/i16/i32/i64, u/u8/u16/u32/u64, f (float64), f32, b:true,
// s:text (Go escapes), n (nil), l:op,op ([]interface {}), ls:a,b ([]string), li:1,2 ([]int),
// lb:1,2 ([]uint8), m:k=1,k=2 (map[string]interface {} of ints).
Value parseOperand(const std::string& operand) {
    if (operand == "n") return Value();
    size_t colon = operand.find(':');
    std::string k = operand.substr(0, colon), v = operand.substr(colon + 1);
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> parts;
        if (s.empty()) return parts;
        size_t start = 0;
        for (;;) {
            size_t p = s.find(sep, start);
            parts.push_back(s.substr(start, p == std::string::npos ? p : p - start));
            if (p == std::string::npos) return parts;
            start = p + 1;
        }
    };
    const value::Type* signedTypes[] = {types::Int, types::Int8, types::Int16, types::Int32,
                                        types::Int64};
    const char* signedNames[] = {"i", "i8", "i16", "i32", "i64"};
    for (int i = 0; i < 5; ++i) {
        if (k == signedNames[i]) return Value::Int(std::stoll(v, nullptr, 0), signedTypes[i]);
    }
    const value::Type* unsignedTypes[] = {types::Uint, types::Uint8, types::Uint16, types::Uint32,
                                          types::Uint64};
    const char* unsignedNames[] = {"u", "u8", "u16", "u32", "u64"};
    for (int i = 0; i < 5; ++i) {
        if (k == unsignedNames[i]) return Value::Uint(std::stoull(v, nullptr, 0), unsignedTypes[i]);
    }
    if (k == "f" || k == "f64" || k == "f32") {
        double f = v == "nan"    ? NAN
                   : v == "inf"  ? INFINITY
                   : v == "-inf" ? -INFINITY
                                 : std::strtod(v.c_str(), nullptr);
        return Value::Float(f, k == "f32" ? types::Float32 : types::Float64);
    }
    if (k == "b") return Value::Bool(v == "true");
    if (k == "s") return Value::String(*text::Unquote("\"" + v + "\""));
    std::vector<Value> items;
    if (k == "l") {
        for (const auto& p : split(v, ',')) items.push_back(parseOperand(p));
        return Value::MakeList(std::move(items));
    }
    if (k == "ls") {
        for (const auto& p : split(v, ',')) items.push_back(Value::String(p));
        return Value::MakeList(std::move(items), types::SliceString);
    }
    if (k == "li") {
        for (const auto& p : split(v, ',')) items.push_back(Value::Int(std::stoll(p)));
        return Value::MakeList(std::move(items), types::SliceInt);
    }
    if (k == "lb") {
        for (const auto& p : split(v, ','))
            items.push_back(Value::Uint(std::stoull(p), types::Uint8));
        return Value::MakeList(std::move(items), types::SliceOf(types::Uint8));
    }
    Value m = Value::MakeMap();
    for (const auto& p : split(v, ',')) {
        size_t eq = p.find('=');
        m.AsMap()->entries[p.substr(0, eq)] = Value::Int(std::stoll(p.substr(eq + 1)));
    }
    return m;
}

struct Case {
    const char* format;
    const char* args;
    const char* want;
};

const Case kCases[] = {
    {"%d %d %d %d", "i8:-5 i16:300 i32:-70000 i64:-9000000000", "-5 300 -70000 -9000000000"},
    {"%d %x %o %b", "u8:255 u16:65535 u32:4294967295 u64:18446744073709551615",
     "255 ffff 37777777777 1111111111111111111111111111111111111111111111111111111111111111"},
    {"%v %v %#v %#v", "u:7 u64:18446744073709551615 u8:7 i8:-1", "7 18446744073709551615 0x7 -1"},
    {"%x %X %#x", "i64:-9223372036854775808 i:-1 u64:0", "-8000000000000000 -1 0x0"},
    {"%v %g %e %.3f", "f32:0.1 f32:1e20 f32:3.4028235e38 f32:1.5", "0.1 1e+20 3.402823e+38 1.500"},
    {"%v %v %v", "f32:16777216 f32:1e-7 f64:1e-7", "1.6777216e+07 1e-07 1e-07"},
    {"%5.1f|%-7.2e|%+g", "f32:3.14159 f32:2.5 f32:-0.25", "  3.1|2.50e+00|-0.25"},
    {"%t %v %d", "b:true b:false b:true", "true false %!d(bool=true)"},
    {"%s %q %v %x", "s: s: s: s:", " \"\"  "},
    {"%08b|%o|%O|%#o", "i:5 i:0 i:-8 i:0", "00000101|0|-0o10|0"},
    {"%c%c%c", "i32:72 i32:105 i32:0x1F600", "Hi😀"},
    {"%U %#U %#U", "i32:0x1F600 i32:10 u32:0xFFFFFFFF", "U+1F600 U+000A U+FFFFFFFF"},
    {"%q %q %+q %#q", "i32:39 i32:10 i32:0xe9 s:tab\\there", "'\\'' '\\n' '\\u00e9' `tab\there`"},
    {"%v %s %d", "l:i:1,s:a,n l:s:x,s:y li:1,2,3", "[1 a <nil>] [x y] [1 2 3]"},
    {"%v %v", "ls:a,b ls:", "[a b] []"},
    {"%x %X % x %s", "lb:1,171,255 lb:1,171 lb:72,105 lb:72,105", "01abff 01AB 48 69 Hi"},
    {"%6.2v|%-6v|%06v", "f:3.14159 i:42 i:-42", "   3.1|42    |-00042"},
    {"%.0f %.1f %.2f %.3f", "f:2.5 f:0.05 f:0.125 f:1.0005", "2 0.1 0.12 1.000"},
    {"%e %E %.0e %#.0e", "f:0 f:-0 f:5 f:5", "0.000000e+00 -0.000000E+00 5e+00 5.e+00"},
    {"%g %g %g %g %g %g", "f:100000 f:1000000 f:0.0001 f:0.00001 f:1e-320 f:1.7976931348623157e308",
     "100000 1e+06 0.0001 1e-05 1e-320 1.7976931348623157e+308"},
    {"%.15g %.17g %.20f", "f:0.1 f:0.1 f:0.1", "0.1 0.10000000000000001 0.10000000000000000555"},
    {"%x %.3x %X %#.0x", "f:0 f:1e-320 f:1.7976931348623157e308 f:1",
     "0x0p+00 0x1.fa0p-1064 0X1.FFFFFFFFFFFFFP+1023 0x1.p+00"},
    {"%b %b", "f:0 f:-2.5", "0p-1074 -5629499534213120p-51"},
    {"%v|%+v|% v|%+.3e", "f:nan f:inf f:-inf f:inf", "NaN|+Inf|-Inf|+Inf"},
    {"%5.1f|%-5.1f|%05.1f|%+05.1f", "f:nan f:inf f:-inf f:nan", "  NaN|+Inf | -Inf| +NaN"},
    {"%10.4v|%-10v|%10q", "s:hello s:hi s:a", "      hell|hi        |       \"a\""},
    {"%.1q %.0s %.5x", "s:日本語 s:abc s:abcdefgh", "\"日\"  6162636465"},
    {"%v %v", "m:b=1,a=2 m:", "map[a:2 b:1] map[]"},
    {"%-5d|%-5d", "i:1 i:-1", "1    |-1   "},
    {"%+q %+q", "s:☺\\x01 s:abc", "\"\\u263a\\x01\" \"abc\""},
    {"%#q %#q %#q", "s:back`tick s:new\\nline s:☺", "\"back`tick\" \"new\\nline\" `☺`"},
    {"%x %X", "s:☺ s:\\xff", "e298ba FF"},
    {"%*d|%-*d", "i:-3 i:1 i:100000000 i:2", "1  |%!(BADWIDTH)2"},
    {"%.*d|%.*d", "i:-1 i:5 i:3 i:5", "%!(BADPREC)5|005"},
    {"%[2]*[1]d", "i:12 i:5", "   12"},
    {"%[1]d %[1]x %[1]o", "i:255", "255 ff 377"},
    {"%d %[3]d %d", "i:1 i:2 i:3", "1 3 %!d(MISSING)"},
    {"%v%%", "i:50", "50%"},
    {"%!", "i:1", "%!!(int=1)"},
    {"%z %-z", "i:1 s:x", "%!z(int=1) %!z(string=x)"},
    {"%s", "n", "%!s(<nil>)"},
    {"%d", "li:1,2", "[1 2]"},
    {"%s", "i:1", "%!s(int=1)"},
};

TEST(Sprintf, MatchesGoFmt) {
    for (const Case& c : kCases) {
        std::vector<Value> args;
        std::string operands = c.args;
        size_t start = 0;
        while (!operands.empty() && start <= operands.size()) {
            size_t sp = operands.find(' ', start);
            args.push_back(
                parseOperand(operands.substr(start, sp == std::string::npos ? sp : sp - start)));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        EXPECT_EQ(Sprintf(c.format, args), c.want) << c.format << " | " << c.args;
    }
}

TEST(Quote, MatchesStrconv) {
    EXPECT_EQ(Quote("plain"), "\"plain\"");
    EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\x01\\x7f\"");
    EXPECT_EQ(Quote("\xff\xfe"
                    "ok"),
              "\"\\xff\\xfeok\"");                         // invalid UTF-8 bytes
    EXPECT_EQ(Quote("é☺\U0001F600"), "\"é☺\U0001F600\"");  // printable kept
    EXPECT_EQ(Quote("\u2028\u00ad\U000E0001"), "\"\\u2028\\u00ad\\U000e0001\"");  // not printable
    EXPECT_EQ(Quote(std::string("\0", 1)), "\"\\x00\"");
}

}  // namespace
}  // namespace ostra::tmpl
