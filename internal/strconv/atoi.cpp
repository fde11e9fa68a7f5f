/*
 * Turns text into integers with a range check for a chosen bit width, and words the error codes.
 * ParseInt strips the sign, has ParseUint read the magnitude at 64 bits, then applies the signed
 * bounds itself. ParseUint skips underscores while it collects digits, and once they are in has
 * UnderscoreOK judge their placement on the text as it was passed.
 */
#include "internal/strconv/strconv.hpp"
#include "internal/strconv/syntax.hpp"

#include <limits>

namespace ostra::strconv {

bool detail::UnderscoreOK(std::string_view s) {
    // saw: '^' start, '0' digit or base prefix, '_' underscore, '!' anything else.
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
        // Starting as if a digit had been seen lets 0x_1f through, while _1, 1__2 and 1_ fail.
        // Without the hex flag the e in 1_e5 is no digit, so the underscore before it is refused.
        i = 2;
        saw = '0';
        hex = Lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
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

Parsed<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
    using detail::Lower;
    if (bitSize == 0) bitSize = 64;
    if (s.empty() || bitSize < 0 || bitSize > 64) return {0, NumError::Syntax};
    std::string_view s0 = s;
    bool base0 = base == 0;
    if (base0) {
        base = 10;
        if (s[0] == '0') {
            // Fewer than three characters cannot hold a prefix and a digit, so 0x is read as octal
            // and fails on the x. A plain 0 leaves the loop nothing to read and gives 0.
            char p = s.size() >= 3 ? Lower(s[1]) : 0;
            if (p == 'b' || p == 'o' || p == 'x') {
                base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
                s.remove_prefix(2);
            } else {
                base = 8;  // a leading 0 alone means octal
                s.remove_prefix(1);
            }
        }
    } else if (base < 2 || base > 36) {
        return {0, NumError::Syntax};
    }
    const uint64_t b = static_cast<uint64_t>(base);
    // Shifting a 64-bit value by 64 is undefined, so full width takes its limit from
    // numeric_limits.
    const uint64_t maxVal =
        bitSize == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bitSize) - 1;
    // The smallest n for which n * b no longer fits in 64 bits: 1844674407370955162 for base 10.
    const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / b + 1;
    bool underscores = false;
    uint64_t n = 0;
    for (char c : s) {
        uint64_t d;
        if (c == '_' && base0) {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<uint64_t>(c - '0');
        } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
            d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
        } else {
            return {0, NumError::Syntax};
        }
        if (d >= b) return {0, NumError::Syntax};
        // Go gives up at the first overflow, without looking at the rest of the text.
        if (n >= cutoff) return {maxVal, NumError::Range};
        n *= b;
        uint64_t n1 = n + d;
        // A sum that passes 64 bits wraps and comes out smaller than n.
        if (n1 < n || n1 > maxVal) return {maxVal, NumError::Range};
        n = n1;
    }
    if (underscores && !detail::UnderscoreOK(s0)) return {0, NumError::Syntax};
    return {n, NumError::None};
}

Parsed<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
    if (s.empty()) return {0, NumError::Syntax};
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (bitSize == 0) bitSize = 64;
    if (bitSize < 0 || bitSize > 64) return {0, NumError::Syntax};
    // A range error from ParseUint leaves the largest uint64, which the bounds below clamp.
    auto un = ParseUint(s, base, 64);
    if (un.err == NumError::Syntax) return {0, NumError::Syntax};
    // For 8 bits the cutoff is 128: 128 clamps to 127, -128 is accepted and -129 clamps to -128.
    // Negating in uint64_t avoids signed overflow at the lowest value.
    const uint64_t cutoff = uint64_t{1} << (bitSize - 1);
    if (!neg && un.value >= cutoff) return {static_cast<int64_t>(cutoff - 1), NumError::Range};
    if (neg && un.value > cutoff) return {static_cast<int64_t>(0 - cutoff), NumError::Range};
    return {neg ? static_cast<int64_t>(0 - un.value) : static_cast<int64_t>(un.value),
            NumError::None};
}

std::string_view Message(NumError err) {
    switch (err) {
        case NumError::None: return "";
        case NumError::Syntax: return "invalid syntax";
        case NumError::Range: return "value out of range";
    }
    return "";
}

}  // namespace ostra::strconv
