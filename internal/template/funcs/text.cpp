/*
 * Changes the case of UTF-8 text and trims its outer white space. upper and lower handle pure
 * ASCII input byte by byte; other input, and whatever title gets, goes through mapRunes, which
 * decodes, maps and re-encodes one rune at a time. The mappers settle ASCII and the title-case
 * digraphs themselves and ask the C library only for the rest.
 */
#include "internal/template/funcs/text.hpp"

#include <locale.h>
#include <wctype.h>

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::tmpl::funcs::text {

namespace {

// Case mapping beyond ASCII comes from the C library's UTF-8 tables (the classes from
// strconv's); the locale object is private, so the process locale is never touched.
locale_t utf8Locale() {
    // A static local is initialised once, even when several threads get here first. If "C.UTF-8"
    // can't be loaded, the "C" locale takes its place.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

wint_t w(char32_t r) { return static_cast<wint_t>(r); }

// Title-case digraphs, the one place where title case is neither upper nor lower.
char32_t digraphBase(char32_t r) {
    // Each run of three holds the upper, title and lower form in that order, so rounding down
    // finds the upper one: 0x1C8 gives 0x1C4 + 4 / 3 * 3 = 0x1C7, and toLower adds 2 to reach
    // 0x1C9.
    if (r >= 0x1C4 && r <= 0x1CC) return 0x1C4 + (r - 0x1C4) / 3 * 3;
    if (r >= 0x1F1 && r <= 0x1F3) return 0x1F1;
    return 0;
}

template <typename F>
std::string mapRunes(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        strconv::AppendRune(out, f(d.rune));
        s.remove_prefix(d.width);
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
// From 0x80 up only white space separates, so a dash such as U+2014 does not start a new word,
// while the ASCII '-' does.
bool isSeparator(char32_t r) {
    if (r <= 0x7F) {
        return !((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') ||
                 r == '_');
    }
    if (strconv::IsLetter(r) || strconv::IsDigit(r)) return false;
    return strconv::IsSpace(r);
}
}  // namespace

std::string title(std::string_view s) {
    // Starting with a space gives the first rune its title case. An apostrophe separates too, so
    // "don't" becomes "Don'T".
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
        strconv::Rune d = strconv::DecodeRune(s);
        if ((d.rune == strconv::kRuneError && d.width == 1) || !strconv::IsSpace(d.rune)) break;
        s.remove_prefix(d.width);
    }
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeLastRune(s);
        if ((d.rune == strconv::kRuneError && d.width == 1) || !strconv::IsSpace(d.rune)) break;
        s.remove_suffix(d.width);
    }
    return s;
}

}  // namespace ostra::tmpl::funcs::text
