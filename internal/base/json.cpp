/*
 * Writes a byte string as a quoted JSON string in one pass, copying runs of plain bytes in bulk.
 * AppendJSONString decides on ASCII itself and asks sequenceAt about a byte from 0x80 up, which
 * yields either a whole character or one bad byte. Before an escape is written the pending run is
 * flushed, and plain then moves past the input that was escaped.
 */
#include "internal/base/json.hpp"

#include <cstdint>

namespace ostra::base {
namespace {

// The length of the well-formed UTF-8 sequence at s[i] (lead byte 0x80 or above), or 0 for
// a bad one: stray continuation, truncated, overlong, surrogate or beyond U+10FFFF.
size_t sequenceAt(std::string_view s, size_t i, uint32_t& rune) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, rune = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, rune = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, rune = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 A8 starts as 2, becomes 0x80, then 0x2028.
        rune = (rune << 6) | (d & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence must
    // reach.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s, JSONEscape escape) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // start of the bytes not yet appended, which need no escape
    auto flush = [&](size_t i) { out.append(s.data() + plain, i - plain); };
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            bool html = c == '<' || c == '>' || c == '&';
            if (c >= 0x20 && c != '"' && c != '\\' && !(html && escape.html)) {
                ++i;
                continue;
            }
            flush(i);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
            }
            plain = ++i;
            continue;
        }
        uint32_t rune = 0;
        size_t len = sequenceAt(s, i, rune);
        if (len == 0) {
            flush(i);
            out += "\\ufffd";
            plain = ++i;
        } else if (escape.lineSeparators && (rune == 0x2028 || rune == 0x2029)) {
            flush(i);
            out += rune == 0x2028 ? "\\u2028" : "\\u2029";
            plain = i += len;
        } else {
            i += len;
        }
    }
    flush(s.size());
    out += '"';
}

}  // namespace ostra::base
