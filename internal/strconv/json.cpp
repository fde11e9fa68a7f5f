/*
 * Writes a string as a quoted JSON literal. ASCII is handled byte by byte and the rest rune by
 * rune through DecodeRune, with valid sequences copied as they stand. The two escape options add
 * to the escapes that are made regardless.
 */
#include "internal/strconv/json.hpp"

#include "internal/strconv/utf8.hpp"

namespace ostra::strconv {

void AppendJSONString(std::string& out, std::string_view s, JSONEscape escape) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        if (c < 0x80) {
            s.remove_prefix(1);
            bool html = c == '<' || c == '>' || c == '&';
            if (c >= 0x20 && c != '"' && c != '\\' && !(html && escape.html)) {
                out += static_cast<char>(c);
                continue;
            }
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
            continue;
        }
        Rune r = DecodeRune(s);
        // The width tells a bad byte from a U+FFFD present in the text, which takes three bytes.
        if (r.rune == kRuneError && r.width == 1) {
            out += "\\ufffd";
        } else if (escape.lineSeparators && (r.rune == 0x2028 || r.rune == 0x2029)) {
            out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out += s.substr(0, r.width);
        }
        s.remove_prefix(r.width);
    }
    out += '"';
}

}  // namespace ostra::strconv
