/*
 * Converts the text of a numeric literal into every representation that can hold it, recording
 * each in a NumberNode with its flag. FillNumber picks a route by kind, uses the ParseGo wrappers
 * for the conversions and reports failure as error text, with nullopt meaning success. The plain
 * number route only sets flags and tests them at the end, so they must be false on entry.
 */
#include "internal/template/numbers.hpp"

#include <cmath>

#include "internal/strconv/strconv.hpp"
#include "internal/template/text.hpp"
#include "internal/template/tree.hpp"

namespace ostra::tmpl {

namespace {

// Setting bit 0x20 folds ASCII case. It suits comparison with a letter only, as other characters
// may change too.
char lower(char c) { return static_cast<char>(c | 0x20); }

// The finite test is needed because trunc(inf) == inf would otherwise pass.
bool integral(double f) { return std::isfinite(f) && std::trunc(f) == f; }

// int64(f) == f and uint64(f) == f as Go evaluates them, without undefined conversions.
bool fitsInt64(double f) {
    // The upper bound is exclusive because 2^63 is a double but the largest int64_t is not;
    // comparing with that maximum would round it up and let 2^63 through to an undefined cast.
    return integral(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0;
}
bool fitsUint64(double f) { return integral(f) && f >= 0 && f < 18446744073709551616.0; }

}  // namespace

// Base 0 lets the prefix choose the radix, so "0x10" gives 16. Syntax and range errors both become
// nullopt.
std::optional<uint64_t> ParseGoUint(std::string_view s) {
    auto r = strconv::ParseUint(s, 0, 64);
    return r ? std::optional<uint64_t>(r.value) : std::nullopt;
}

std::optional<int64_t> ParseGoInt(std::string_view s) {
    auto r = strconv::ParseInt(s, 0, 64);
    return r ? std::optional<int64_t>(r.value) : std::nullopt;
}

std::optional<double> ParseGoFloat(std::string_view s) {
    auto r = strconv::ParseFloat(s, 64);
    return r ? std::optional<double>(r.value) : std::nullopt;
}

namespace {

// A zero imaginary part makes the value usable as a real number too: 3+0i also becomes float 3,
// int 3 and uint 3, while 1.5+0i gains only the float.
void simplifyComplex(NumberNode& n) {
    n.isFloat = n.imag == 0;
    if (n.isFloat) {
        n.float64 = n.real;
        n.isInt = fitsInt64(n.float64);
        if (n.isInt) n.int64 = static_cast<int64_t>(n.float64);
        n.isUint = fitsUint64(n.float64);
        if (n.isUint) n.uint64 = static_cast<uint64_t>(n.float64);
    }
}

std::string quoted(std::string_view s) {
    std::string out;
    text::AppendQuote(out, s);
    return out;
}

}  // namespace

std::optional<std::string> FillNumber(NumberNode& n, char kind) {
    std::string_view text = n.text;
    if (kind == 'c') {
        // The text must start with its quote, which is also passed on as the delimiter. Decoding
        // advances rest, so 'a' leaves just the closing quote and 'ab' leaves b' and is rejected.
        std::string_view rest = text.substr(1);
        auto r = text::UnquoteChar(rest, text[0]);
        if (!r) return std::string("invalid syntax");
        if (rest != "'") return "malformed character constant: " + std::string(text);
        n.int64 = static_cast<int64_t>(*r);
        n.uint64 = static_cast<uint64_t>(*r);
        n.float64 = static_cast<double>(*r);
        n.isInt = n.isUint = n.isFloat = true;
        return std::nullopt;
    }
    if (kind == 'x') {
        // re+imi or re-imi: the sign that splits them is the last one not after an exponent.
        size_t split = std::string_view::npos;
        // Starting at 1 keeps a leading sign with the real part. In 1e+2-3i the plus follows an e
        // and is skipped, so split is 4 and the parts are "1e+2" and "-3".
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            if ((text[i] == '+' || text[i] == '-') &&
                !(lower(text[i - 1]) == 'e' || lower(text[i - 1]) == 'p')) {
                split = i;
            }
        }
        if (split == std::string_view::npos || text.back() != 'i') return "expected complex";
        auto re = ParseGoFloat(text.substr(0, split));
        auto im = ParseGoFloat(text.substr(split, text.size() - split - 1));
        if (!re || !im) return "expected complex";
        n.real = *re;
        n.imag = *im;
        n.isComplex = true;
        simplifyComplex(n);
        return std::nullopt;
    }
    if (!text.empty() && text.back() == 'i') {
        // For 2i this stores real 0 and imag 2. If the prefix is no float, control falls through
        // to the plain number route.
        if (auto f = ParseGoFloat(text.substr(0, text.size() - 1))) {
            n.isComplex = true;
            n.real = 0;
            n.imag = *f;
            simplifyComplex(n);
            return std::nullopt;
        }
    }
    auto u = ParseGoUint(text);
    if (u) {
        n.isUint = true;
        n.uint64 = *u;
    }
    if (auto i = ParseGoInt(text)) {
        n.isInt = true;
        n.int64 = *i;
        if (*i == 0) {
            // ParseUint rejects the sign in "-0", so u is empty and the unsigned value is set to 0
            // here.
            n.isUint = true;  // -0
            n.uint64 = u.value_or(0);
        }
    }
    if (n.isInt) {
        n.isFloat = true;
        n.float64 = static_cast<double>(n.int64);
    } else if (n.isUint) {
        n.isFloat = true;
        n.float64 = static_cast<double>(n.uint64);
    } else if (auto f = ParseGoFloat(text)) {
        // A float with no point or exponent that failed both integer parses, such as
        // 99999999999999999999, is an integer too large for 64 bits. It is refused here and not
        // silently rounded.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
            return "integer overflow: " + quoted(text);
        }
        n.isFloat = true;
        n.float64 = *f;
        // Whole floats count as integers as well: 1e3 also yields int 1000 and uint 1000, -2.0
        // only the int, 1.5 neither.
        if (fitsInt64(*f)) {
            n.isInt = true;
            n.int64 = static_cast<int64_t>(*f);
        }
        if (fitsUint64(*f)) {
            n.isUint = true;
            n.uint64 = static_cast<uint64_t>(*f);
        }
    }
    if (!n.isInt && !n.isUint && !n.isFloat) return "illegal number syntax: " + quoted(text);
    return std::nullopt;
}

}  // namespace ostra::tmpl
