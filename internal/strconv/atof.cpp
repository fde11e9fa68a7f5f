#include "internal/strconv/strconv.hpp"
#include "internal/strconv/syntax.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace ostra::strconv {
namespace {

using detail::Lower;

// "inf", "infinity" (either with a sign) and "nan", in any case, as the whole text.
bool infOrNaN(std::string_view s, double& f) {
    auto ieq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (Lower(a[k]) != b[k]) return false;
        return true;
    };
    if (ieq(s, "nan")) {
        f = std::nan("");
        return true;
    }
    bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!ieq(s, "inf") && !ieq(s, "infinity")) return false;
    f = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
}

// Go's readFloat as a check of the whole text: decimal, or hex with a mandatory p exponent.
bool validSyntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
        hex = true;
        i += 2;
    }
    bool sawdot = false, sawdigits = false, underscores = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
        } else if (c == '.') {
            if (sawdot) break;
            sawdot = true;
        } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
            sawdigits = true;
        } else {
            break;
        }
    }
    if (!sawdigits) return false;
    if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
            if (s[i] == '_') underscores = true;
        }
    } else if (hex) {
        return false;
    }
    return i == s.size() && (!underscores || detail::UnderscoreOK(s));
}

}  // namespace

Parsed<double> ParseFloat(std::string_view s, int bitSize) {
    double f = 0;
    if (infOrNaN(s, f)) return {f, NumError::None};
    if (!validSyntax(s)) return {0, NumError::Syntax};
    // The checked text minus underscores is C's syntax too; strtod and strtof round
    // correctly (decimal and hex) as Go does. Nothing in ostra changes LC_NUMERIC.
    std::string clean;
    clean.reserve(s.size());
    for (char c : s)
        if (c != '_') clean += c;
    if (bitSize == 32) {
        float f32 = std::strtof(clean.c_str(), nullptr);
        f = f32;
    } else {
        f = std::strtod(clean.c_str(), nullptr);
    }
    if (std::isinf(f)) return {f, NumError::Range};
    return {f, NumError::None};
}

}  // namespace ostra::strconv
