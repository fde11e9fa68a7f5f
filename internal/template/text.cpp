/*
 * Decodes, appends and counts UTF-8 runes by forwarding to strconv and repacking its results.
 */
#include "internal/template/text.hpp"

#include "internal/strconv/utf8.hpp"

namespace ostra::tmpl::text {

// The decoding itself is the shared port of Go's unicode/utf8.
Decoded DecodeRune(std::string_view s) {
    strconv::Rune r = strconv::DecodeRune(s);
    return {r.rune, r.width};
}

Decoded DecodeLastRune(std::string_view s) {
    strconv::Rune r = strconv::DecodeLastRune(s);
    return {r.rune, r.width};
}

void AppendRune(std::string& out, char32_t r) { strconv::AppendRune(out, r); }

size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            // The loop moves on only if the width is at least 1. In "aé", three bytes, i goes 0,
            // 1, 3 and n ends at 2.
            i += DecodeRune(s.substr(i)).width;
        }
    }
    return n;
}

}  // namespace ostra::tmpl::text
