/*
 * Sorts code points into classes. ASCII is settled by direct comparison and the rest by binary
 * search in sorted tables of ranges; IsSpace needs no table. The functions keep no state and take
 * decoded runes, not UTF-8 bytes.
 */
#include "internal/strconv/unicode.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace ostra::strconv {

namespace {

// Both ends are included.
struct Range {
    char32_t lo, hi;
};

// The tables start at U+0080; ASCII is decided below.
#include "internal/strconv/unicode_tables.inc"

template <size_t N>
bool inTable(const Range (&table)[N], char32_t r) {
    // Finds the first range that starts after r, so the one before it is the sole candidate; this
    // needs ranges ordered by lo without overlap. With 10-20 and 30-40, 25 lands on the second,
    // and the first ends at 20, so the answer is false.
    auto it = std::upper_bound(std::begin(table), std::end(table), r,
                               [](char32_t v, const Range& x) { return v < x.lo; });
    return it != std::begin(table) && r <= (it - 1)->hi;
}

bool asciiUpper(char32_t r) { return r >= 'A' && r <= 'Z'; }
bool asciiLower(char32_t r) { return r >= 'a' && r <= 'z'; }
bool asciiDigit(char32_t r) { return r >= '0' && r <= '9'; }

}  // namespace

bool IsPrint(char32_t r) { return r < 0x80 ? r >= 0x20 && r < 0x7F : inTable(kPrint, r); }
bool IsLetter(char32_t r) {
    return r < 0x80 ? asciiUpper(r) || asciiLower(r) : inTable(kLetter, r);
}
bool IsDigit(char32_t r) { return r < 0x80 ? asciiDigit(r) : inTable(kDigit, r); }
bool IsUpper(char32_t r) { return r < 0x80 ? asciiUpper(r) : inTable(kUpper, r); }
bool IsLower(char32_t r) { return r < 0x80 ? asciiLower(r) : inTable(kLower, r); }
// No ASCII letter is title case.
bool IsTitle(char32_t r) { return r >= 0x80 && inTable(kTitle, r); }
bool IsNumber(char32_t r) { return r < 0x80 ? asciiDigit(r) : inTable(kNumber, r); }

bool IsPunct(char32_t r) {
    // ASCII's other marks ($+<=>^`|~) are symbols, not punctuation.
    constexpr std::string_view kAsciiPunct = "!\"#%&'()*,-./:;?@[\\]_{}";
    if (r < 0x80) return r != 0 && kAsciiPunct.find(static_cast<char>(r)) != std::string_view::npos;
    return inTable(kPunct, r);
}

bool IsSpace(char32_t r) {
    // 0x85 and 0xA0 also occur as UTF-8 continuation bytes, so passing undecoded bytes would split
    // characters.
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return r >= 0x2000 && r <= 0x200A;
    }
}

}  // namespace ostra::strconv
