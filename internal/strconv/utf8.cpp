/*
 * Turns UTF-8 bytes into code points and back. DecodeRune is the core: it picks the sequence
 * length from the lead byte, checks each following byte and falls back to kRuneError with width 1.
 * DecodeLastRune and RuneCount are built on it and step by the width it returns. AppendRune goes
 * the other way. No function keeps state between calls.
 */
#include "internal/strconv/utf8.hpp"

namespace ostra::strconv {

Rune DecodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(0);
    if (c0 < 0x80) return {c0, 1};
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < s.size() && b(i) >= lo && b(i) <= hi;
    };
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms. 0xC3 0xA9
    // gives (0x03 << 6) | 0x29 = 0xE9.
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

Rune DecodeLastRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    size_t end = s.size();
    size_t start = end - 1;
    if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<char32_t>(s[start]), 1};
    // A sequence has at most four bytes, so the scan back over continuation bytes stops there and
    // the cost stays constant.
    size_t lim = end >= 4 ? end - 4 : 0;
    while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Rune r = DecodeRune(s.substr(start));
    // The decoded rune has to reach exactly the end. For 0xC3 0xA9 0xA9 the scan starts at 0xC3
    // but the width is 2 of 3, so the last byte counts as invalid by itself.
    if (start + r.width != end) return {kRuneError, 1};
    return r;
}

void AppendRune(std::string& out, char32_t r) {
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

size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            i += DecodeRune(s.substr(i)).width;
        }
    }
    return n;
}

}  // namespace ostra::strconv
