/*
 * Writes strings and runes as quoted literals and reads such literals back. Both directions walk
 * the text one character at a time: AppendQuote and AppendQuoteRune send runes through
 * appendEscapedRune, while Unquote and UnquoteChar share unquoteChar, which eats the character
 * from the view it is given. AppendQuote writes bytes that are not valid UTF-8 as \x escapes, and
 * Unquote turns those back into raw bytes, so a string literal can carry them.
 */
#include "internal/strconv/quote.hpp"

#include <algorithm>

namespace ostra::strconv {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Surrogates are halves of UTF-16 pairs and no characters of their own.
bool validRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
    // Comes first because the quote and the backslash are printable and would go out bare below.
    if (r == static_cast<char32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (asciiOnly) {
        if (r < 0x80 && IsPrint(r)) {
            out += static_cast<char>(r);
            return;
        }
    } else if (IsPrint(r)) {
        AppendRune(out, r);
        return;
    }
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < ' ' || r == 0x7f) {
        out += "\\x";
        out += kLowerHex[(r >> 4) & 0xF];
        out += kLowerHex[r & 0xF];
        return;
    }
    if (!validRune(r)) r = kRuneError;
    // Four digits reach U+FFFF and larger runes need eight: with asciiOnly, U+1F600 becomes
    // \U0001f600.
    if (r < 0x10000) {
        out += "\\u";
        for (int s = 12; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    } else {
        out += "\\U";
        for (int s = 28; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    }
}

int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character of a quoted literal (strconv.UnquoteChar). Sets isByte for \x and octal
// escapes, which stand for raw bytes inside strings.
bool unquoteChar(std::string_view& s, char quote, char32_t& value, bool& isByte) {
    isByte = false;
    // s must not be empty; both callers check.
    unsigned char c = static_cast<unsigned char>(s[0]);
    // A bare closing quote inside the text is an error.
    if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
    if (c >= 0x80) {
        Rune d = DecodeRune(s);
        value = d.rune;
        s.remove_prefix(d.width);
        return true;
    }
    if (c != '\\') {
        value = c;
        s.remove_prefix(1);
        return true;
    }
    if (s.size() <= 1) return false;
    char e = s[1];
    // The escape is consumed before its digits are checked, so after a failure s may have moved.
    s.remove_prefix(2);
    switch (e) {
        case 'a': value = '\a'; return true;
        case 'b': value = '\b'; return true;
        case 'f': value = '\f'; return true;
        case 'n': value = '\n'; return true;
        case 'r': value = '\r'; return true;
        case 't': value = '\t'; return true;
        case 'v': value = '\v'; return true;
        case 'x':
        case 'u':
        case 'U': {
            size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            if (s.size() < n) return false;
            char32_t v = 0;
            for (size_t i = 0; i < n; ++i) {
                int x = unhex(s[i]);
                if (x < 0) return false;
                // Eight digits fill the 32 bits exactly, so nothing is shifted out before
                // validRune looks.
                v = (v << 4) | static_cast<char32_t>(x);
            }
            s.remove_prefix(n);
            if (e == 'x') {
                value = v;
                isByte = true;
                return true;
            }
            if (!validRune(v)) return false;
            value = v;
            return true;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            char32_t v = static_cast<char32_t>(e - '0');
            // Octal escapes take three digits: \101 is 65, the letter A. \400 is 256, which no
            // byte holds, and is refused.
            if (s.size() < 2) return false;
            for (size_t i = 0; i < 2; ++i) {
                int x = s[i] - '0';
                if (x < 0 || x > 7) return false;
                v = (v << 3) | static_cast<char32_t>(x);
            }
            s.remove_prefix(2);
            if (v > 255) return false;
            value = v;
            isByte = true;
            return true;
        }
        case '\\': value = '\\'; return true;
        case '\'':
        case '"':
            // The quote not in use needs no escape, and escaping it is an error.
            if (e != quote) return false;
            value = static_cast<char32_t>(e);
            return true;
        default: return false;
    }
}

bool validUTF8(std::string_view s) {
    while (!s.empty()) {
        Rune d = DecodeRune(s);
        // A U+FFFD spelled out in three bytes is valid; width 1 marks a bad byte.
        if (d.rune == kRuneError && d.width == 1) return false;
        s.remove_prefix(d.width);
    }
    return true;
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s, bool asciiOnly) {
    out += '"';
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        if (c < 0x80) {
            appendEscapedRune(out, c, '"', asciiOnly);
            s.remove_prefix(1);
            continue;
        }
        Rune d = DecodeRune(s);
        if (d.width == 1 && d.rune == kRuneError) {
            out += "\\x";
            out += kLowerHex[c >> 4];
            out += kLowerHex[c & 0xF];
        } else {
            appendEscapedRune(out, d.rune, '"', asciiOnly);
        }
        s.remove_prefix(d.width);
    }
    out += '"';
}

void AppendQuoteRune(std::string& out, char32_t r, bool asciiOnly) {
    out += '\'';
    if (!validRune(r)) r = kRuneError;
    appendEscapedRune(out, r, '\'', asciiOnly);
    out += '\'';
}

bool CanBackquote(std::string_view s) {
    while (!s.empty()) {
        Rune d = DecodeRune(s);
        s.remove_prefix(d.width);
        if (d.width > 1) {
            // The byte order mark is refused although it decodes.
            if (d.rune == 0xFEFF) return false;
            continue;
        }
        if (d.rune == kRuneError) return false;
        // Carriage return falls under this too, which matters because Unquote drops it from
        // backquoted text.
        if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
    }
    return true;
}

std::optional<std::string> Unquote(std::string_view in) {
    // A lone quote would otherwise match itself as both ends.
    if (in.size() < 2) return std::nullopt;
    char quote = in.front();
    if (quote != in.back()) return std::nullopt;
    std::string_view s = in.substr(1, in.size() - 2);
    if (quote == '`') {
        if (s.find('`') != std::string_view::npos) return std::nullopt;
        std::string out;
        out.reserve(s.size());
        for (char c : s) {
            if (c != '\r') out += c;
        }
        return out;
    }
    if (quote != '"' && quote != '\'') return std::nullopt;
    if (s.find('\n') != std::string_view::npos) return std::nullopt;
    // With nothing to decode, a copy will do. Bad UTF-8 must take the loop, where DecodeRune turns
    // it into a replacement rune.
    if (quote == '"' && s.find('\\') == std::string_view::npos &&
        s.find('"') == std::string_view::npos && validUTF8(s)) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size());
    size_t runes = 0;
    while (!s.empty()) {
        char32_t v;
        bool isByte;
        if (!unquoteChar(s, quote, v, isByte)) return std::nullopt;
        ++runes;
        // In a string \xe9 is one raw byte; between single quotes it is the code point U+00E9,
        // which takes two bytes in UTF-8.
        if (isByte && quote == '"') {
            out += static_cast<char>(v);
        } else {
            AppendRune(out, v);
        }
        if (quote == '\'' && !s.empty()) return std::nullopt;
    }
    // The check in the loop stops a second character; this one catches the empty literal.
    if (quote == '\'' && runes != 1) return std::nullopt;
    return out;
}

// isByte is dropped, so the caller cannot tell \xe9 from the character U+00E9.
std::optional<char32_t> UnquoteChar(std::string_view& s, char quote) {
    if (s.empty()) return std::nullopt;
    char32_t v;
    bool isByte;
    if (!unquoteChar(s, quote, v, isByte)) return std::nullopt;
    return v;
}

}  // namespace ostra::strconv
