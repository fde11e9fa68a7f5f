/*
 * Turns operands into text appended to a caller's string, with flags, width and precision held as
 * printer state rather than passed along. The entry points set that state, printArg settles nil,
 * %T, %p and String methods, and printValue picks a formatter by kind and recurses into lists and
 * maps. Padding goes through pad and writePadding, which read f_, so code that must suppress a
 * flag clears it and restores it after the call.
 */
#pragma once
// The printer behind Sprintf, Sprint and Sprintln: fmt's print.go (operands, verbs, the
// %!verb forms) over our values, and format.go (padding and number layout) in format.cpp.

#include <span>
#include <string>
#include <string_view>

#include "internal/template/text.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::fmtimpl {

using value::Value;

// Index 16 is the letter of the 0x prefix, so choosing a table sets the case of digits and prefix
// together.
inline constexpr const char* kLower = "0123456789abcdefx";
inline constexpr const char* kUpper = "0123456789ABCDEFX";

struct Flags {
    bool widPresent = false, precPresent = false, minus = false, plus = false, sharp = false,
         space = false, zero = false, plusV = false, sharpV = false;
};

class Printer {
public:
    explicit Printer(std::string& out) : buf_(out) {}

    void doPrintf(std::string_view format, std::span<const Value> a);
    void doPrint(std::span<const Value> a);
    void doPrintln(std::span<const Value> a);

private:
    std::string& buf_;
    Flags f_;
    // Not reset along with f_: they may still hold an earlier verb's values, so readers check
    // widPresent or precPresent first.
    int wid_ = 0, prec_ = 0;
    // True while badVerb prints its operand; handleMethods then returns false at once.
    bool erroring_ = false;

    // --- format.go ---
    void writePadding(int n) {
        if (n <= 0) return;
        buf_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
    }
    // Width counts runes, not bytes, so é takes one column.
    void pad(std::string_view s) {
        if (!f_.widPresent || wid_ == 0) {
            buf_ += s;
            return;
        }
        int width = wid_ - static_cast<int>(text::RuneCount(s));
        if (!f_.minus) {
            writePadding(width);
            buf_ += s;
        } else {
            buf_ += s;
            writePadding(width);
        }
    }
    void fmtBoolean(bool v) { pad(v ? "true" : "false"); }
    void fmtUnicode(uint64_t u);
    void fmtIntegerRaw(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits);
    // Precision counts runes: with 2, héllo is cut after three bytes, as é takes two. The minimum
    // step of 1 keeps the loop moving if a decoded width is 0.
    std::string_view truncate(std::string_view s) {
        if (f_.precPresent) {
            int n = prec_;
            for (size_t i = 0; i < s.size();) {
                if (--n < 0) return s.substr(0, i);
                i += std::max<size_t>(1, text::DecodeRune(s.substr(i)).width);
            }
        }
        return s;
    }
    void fmtS(std::string_view s) { pad(truncate(s)); }
    void fmtSx(std::string_view s, const char* digits);
    void fmtQ(std::string_view s);
    // Negative integers arrive as huge unsigned values, so they too become kRuneError.
    void fmtC(uint64_t c) {
        char32_t r = c > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(c);
        std::string tmp;
        text::AppendRune(tmp, r);
        pad(tmp);
    }
    void fmtQc(uint64_t c) {
        char32_t r = c > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(c);
        std::string tmp;
        text::AppendQuoteRune(tmp, r, f_.plus);
        pad(tmp);
    }
    void fmtFloatRaw(double v, int size, char32_t verb, int prec);

    // --- print.go ---
    void badVerb(char32_t verb, const Value& v);
    void fmtBool(bool v, char32_t verb, const Value& self) {
        if (verb == 't' || verb == 'v') {
            fmtBoolean(v);
        } else {
            badVerb(verb, self);
        }
    }
    // leading0x stands in for the # flag during this one number, and the caller's flag is put
    // back.
    void fmt0x64(uint64_t v, bool leading0x) {
        bool sharp = f_.sharp;
        f_.sharp = leading0x;
        fmtIntegerRaw(v, 16, false, 'v', kLower);
        f_.sharp = sharp;
    }
    void fmtInteger(uint64_t v, bool isSigned, char32_t verb, const Value& self);
    void fmtFloat(double v, int size, char32_t verb, const Value& self);
    void fmtComplex(double re, double im, char32_t verb, const Value& self);
    void fmtString(std::string_view v, char32_t verb, const Value& self);
    void fmtBytes(const Value& v, char32_t verb);
    bool handleMethods(const Value& v, char32_t verb);
    bool handleStringMethod(const Value& v, char32_t verb);
    void printArg(const Value& arg, char32_t verb);
    void printValue(const Value& v, char32_t verb, int depth);
    void writeRune(char32_t r) { text::AppendRune(buf_, r); }
};

}  // namespace ostra::tmpl::fmtimpl
