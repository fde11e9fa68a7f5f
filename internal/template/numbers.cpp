#include "internal/template/numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "internal/template/text.hpp"
#include "internal/template/tree.hpp"

namespace ostra::tmpl {

namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (or follow a base prefix).
bool underscoreOK(std::string_view s) {
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

bool integral(double f) { return std::isfinite(f) && std::trunc(f) == f; }

// int64(f) == f and uint64(f) == f as Go evaluates them, without undefined conversions.
bool fitsInt64(double f) { return integral(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0; }
bool fitsUint64(double f) { return integral(f) && f >= 0 && f < 18446744073709551616.0; }

}  // namespace

std::optional<uint64_t> ParseGoUint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view s0 = s;
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
        }
    }
    bool underscores = false;
    uint64_t n = 0;
    for (char c : s) {
        unsigned d;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        if (n > (UINT64_MAX - d) / base) return std::nullopt;
        n = n * base + d;
    }
    if (underscores && !underscoreOK(s0)) return std::nullopt;
    return n;
}

std::optional<int64_t> ParseGoInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto u = ParseGoUint(s);
    if (!u) return std::nullopt;
    if (neg) {
        if (*u > (uint64_t{1} << 63)) return std::nullopt;
        return static_cast<int64_t>(0 - *u);
    }
    if (*u >= (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(*u);
}

std::optional<double> ParseGoFloat(std::string_view s) {
    // Syntax check as strconv's readFloat, then strtod on the text without underscores.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    if (i + 1 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
        hex = true;
        i += 2;
    }
    bool underscores = false, sawdot = false, sawdigits = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
        } else if (c == '.') {
            if (sawdot) break;
            sawdot = true;
        } else if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            sawdigits = true;
        } else {
            break;
        }
    }
    if (!sawdigits) return std::nullopt;
    if (i < s.size() && lower(s[i]) == (hex ? 'p' : 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        bool expDigits = false;
        for (; i < s.size(); ++i) {
            if (s[i] >= '0' && s[i] <= '9') {
                expDigits = true;
            } else if (s[i] == '_') {
                underscores = true;
            } else {
                break;
            }
        }
        if (!expDigits) return std::nullopt;
    } else if (hex) {
        return std::nullopt;  // a hex float needs its p exponent
    }
    if (i != s.size()) return std::nullopt;
    if (underscores && !underscoreOK(s)) return std::nullopt;
    std::string clean;
    for (char c : s) {
        if (c != '_') clean += c;
    }
    errno = 0;
    char* end = nullptr;
    double f = std::strtod(clean.c_str(), &end);
    if (end != clean.c_str() + clean.size()) return std::nullopt;
    if (std::isinf(f)) return std::nullopt;  // out of range
    return f;
}

namespace {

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
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
            return "integer overflow: " + quoted(text);
        }
        n.isFloat = true;
        n.float64 = *f;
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
