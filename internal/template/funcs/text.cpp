#include "internal/template/funcs/text.hpp"

#include <locale.h>
#include <wctype.h>

namespace ostra::tmpl::funcs::text {

namespace {

// Case mapping beyond ASCII comes from the C library's UTF-8 tables (the classes from our
// generated ones); the locale object is private, so the process locale is never touched.
locale_t utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

wint_t w(char32_t r) { return static_cast<wint_t>(r); }

// Title-case digraphs, the one place where title case is neither upper nor lower.
char32_t digraphBase(char32_t r) {
    if (r >= 0x1C4 && r <= 0x1CC) return 0x1C4 + (r - 0x1C4) / 3 * 3;
    if (r >= 0x1F1 && r <= 0x1F3) return 0x1F1;
    return 0;
}

template <typename F>
std::string mapRunes(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        Decoded d = decodeRune(s);
        appendRune(out, f(d.rune));
        s.remove_prefix(d.size);
    }
    return out;
}

bool isASCII(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

Decoded decodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(0);
    if (c0 < 0x80) return {c0, 1};
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && b(i) >= lo && b(i) <= hi;
    };
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (cont(1)) return {static_cast<char32_t>((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2)) {
            return {static_cast<char32_t>((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)),
                    3};
        }
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2) && cont(3)) {
            return {static_cast<char32_t>((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 |
                                          (b(2) & 0x3F) << 6 | (b(3) & 0x3F)),
                    4};
        }
    }
    return {kRuneError, 1};
}

Decoded decodeLastRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    size_t end = s.size();
    size_t start = end - 1;
    if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<char32_t>(s[start]), 1};
    size_t lim = end >= 4 ? end - 4 : 0;
    while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Decoded d = decodeRune(s.substr(start));
    if (start + d.size != end) return {kRuneError, 1};
    return d;
}

void appendRune(std::string& out, char32_t r) {
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

bool isSpace(char32_t r) {
    if (r <= 0xFF) {
        return r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == ' ' ||
               r == 0x85 || r == 0xA0;
    }
    return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
           r == 0x202F || r == 0x205F || r == 0x3000;
}

namespace {

struct Range {
    char32_t lo, hi;
};

#include "internal/template/funcs/unicode_classes.inc"

template <size_t N>
bool inClass(const Range (&table)[N], char32_t r) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (r > table[mid].hi) {
            lo = mid + 1;
        } else if (r < table[mid].lo) {
            hi = mid;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isTitle(char32_t r) { return r >= 0x80 && inClass(kTitle, r); }

bool isUpper(char32_t r) {
    if (r < 0x80) return r >= 'A' && r <= 'Z';
    return inClass(kUpper, r);
}

bool isLower(char32_t r) {
    if (r < 0x80) return r >= 'a' && r <= 'z';
    return inClass(kLower, r);
}

bool isLetter(char32_t r) {
    if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
    return inClass(kLetter, r);
}

bool isDigit(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return inClass(kDigit, r);
}

bool isNumber(char32_t r) {
    if (r < 0x80) return r >= '0' && r <= '9';
    return inClass(kNumber, r);
}

bool isPunct(char32_t r) { return inClass(kPunct, r); }

char32_t toUpper(char32_t r) {
    if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
    if (char32_t base = digraphBase(r)) return base;
    return static_cast<char32_t>(towupper_l(w(r), utf8Locale()));
}

char32_t toLower(char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    if (char32_t base = digraphBase(r)) return base + 2;
    return static_cast<char32_t>(towlower_l(w(r), utf8Locale()));
}

char32_t toTitle(char32_t r) {
    if (char32_t base = digraphBase(r)) return base + 1;
    return toUpper(r);
}

std::string upper(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return out;
    }
    return mapRunes(s, toUpper);
}

std::string lower(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    return mapRunes(s, toLower);
}

namespace {
bool isSeparator(char32_t r) {
    if (r <= 0x7F) {
        return !((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') ||
                 r == '_');
    }
    if (isLetter(r) || isDigit(r)) return false;
    return isSpace(r);
}
}  // namespace

std::string title(std::string_view s) {
    char32_t prev = ' ';
    return mapRunes(s, [&](char32_t r) {
        char32_t out = isSeparator(prev) ? toTitle(r) : r;
        prev = r;
        return out;
    });
}

std::string_view trimSpace(std::string_view s) {
    // Leading and trailing runes; an invalid byte is never space.
    while (!s.empty()) {
        Decoded d = decodeRune(s);
        if ((d.rune == kRuneError && d.size == 1) || !isSpace(d.rune)) break;
        s.remove_prefix(d.size);
    }
    while (!s.empty()) {
        Decoded d = decodeLastRune(s);
        if ((d.rune == kRuneError && d.size == 1) || !isSpace(d.rune)) break;
        s.remove_suffix(d.size);
    }
    return s;
}

}  // namespace ostra::tmpl::funcs::text
