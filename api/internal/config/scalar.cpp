/*
 * Decides which type a plain YAML text stands for by trying forms in a fixed order: null and
 * boolean words, infinities and NaN, then, for a text that starts with a digit or sign, timestamp,
 * integer and float. Small scanners move an index along the text, and a form matches only if it
 * uses the text up to its last character. What fits no form stays a text. Two further checks cover
 * older spellings that Resolve leaves as text, such as "yes" and "1:20". Nothing is kept between
 * calls.
 */
#include "api/internal/config/scalar.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace central::config::scalar {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// digits consumes one or more digits (and '_' when allowed); returns how many chars.
size_t digits(std::string_view s, size_t i, bool underscore = false) {
    // An index at or past the end yields 0, so callers can ask for digits after a final '.'
    // without a bounds check and decide for themselves whether none is acceptable.
    size_t j = i;
    while (j < s.size() && (digit(s[j]) || (underscore && s[j] == '_'))) ++j;
    return j - i;
}

// yamlFloat: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool yamlFloat(std::string_view s) {
    // For "-1.5e3" the index goes past the sign to 1, the digit to 2, ".5" to 4 and "e3" to 6, the
    // length, so it matches. "1." matches too, while "." and "1e" lack required digits.
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i < s.size() && s[i] == '.') {
        size_t n = digits(s, i + 1);
        if (n == 0) return false;
        i += 1 + n;
    } else {
        size_t n = digits(s, i);
        if (n == 0) return false;
        i += n;
        if (i < s.size() && s[i] == '.') i += 1 + digits(s, i + 1);
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t n = digits(s, i);
        if (n == 0) return false;
        i += n;
    }
    return i == s.size();
}

// Takes the whole run of digits, so a run that is too long fails instead of being split. The index
// moves only on success.
bool between(std::string_view s, size_t& i, size_t min, size_t max) {
    size_t n = digits(s, i);
    if (n < min || n > max) return false;
    i += n;
    return true;
}

// timestamp: 2006-1-2, optionally followed by [Tt ]15:4:5[.frac], a zone after T/t.
bool timestamp(std::string_view s) {
    size_t i = 0;
    // The bounds test has to stand before s[i++], since a text may end right after its digits.
    if (!between(s, i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
    if (!between(s, i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
    if (!between(s, i, 1, 2)) return false;
    if (i == s.size()) return true;
    char sep = s[i++];
    if (sep != 'T' && sep != 't' && sep != ' ') return false;
    if (!between(s, i, 1, 2) || i >= s.size() || s[i++] != ':') return false;
    if (!between(s, i, 1, 2) || i >= s.size() || s[i++] != ':') return false;
    if (!between(s, i, 1, 2)) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!between(s, i, 1, 9)) return false;
    }
    if (i == s.size()) return true;
    // A zone is accepted only after T or t: "2024-01-05T10:00:00Z" is a timestamp, the same text
    // with a space is not.
    if (sep == ' ') return false;
    if (s[i] == 'Z' && i + 1 == s.size()) return true;
    if (s[i] != '+' && s[i] != '-') return false;
    ++i;
    if (!between(s, i, 2, 2) || i >= s.size() || s[i++] != ':') return false;
    return between(s, i, 2, 2) && i == s.size();
}

// Takes its own copy of the text because the sign and base prefix are erased from it. On false, r
// may already be partly set.
bool parseInt(std::string s, Resolved& r) {
    if (s.empty()) return false;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    int base = 10;
    // The prefix picks the base: 0x1F is 31, 0o17 and 017 are both 15, 0b101 is 5. A lone "0"
    // stays decimal. "08" fails here on the digit 8, and Resolve then reads it as the float 8.
    if (s.size() > 1 && s[0] == '0') {
        char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
        if (p == 'x') { base = 16; s.erase(0, 2); }
        else if (p == 'o') { base = 8; s.erase(0, 2); }
        else if (p == 'b') { base = 2; s.erase(0, 2); }
        else { base = 8; s.erase(0, 1); }
    }
    if (s.empty()) return false;
    unsigned __int128 v = 0;
    for (char c : s) {
        int d;
        if (digit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else return false;
        if (d >= base) return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Testing after each digit keeps v within 64 bits before the next multiplication, so the
        // 128-bit value cannot wrap however long the text is.
        if (v > static_cast<unsigned __int128>(UINT64_MAX)) return false;
    }
    r.kind = Kind::Int;
    if (neg) {
        // One more than INT64_MAX is allowed because INT64_MIN has that magnitude; the negation is
        // done in 128 bits, where it fits.
        if (v > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
        r.i = static_cast<int64_t>(-static_cast<__int128>(v));
        r.isUnsigned = false;
    } else {
        // Larger values keep their bits: 18446744073709551615 is stored as i = -1 with isUnsigned
        // set, so a reader must cast i back to uint64_t.
        r.i = static_cast<int64_t>(static_cast<uint64_t>(v));
        r.isUnsigned = v > static_cast<unsigned __int128>(INT64_MAX);
    }
    return true;
}

}  // namespace

Resolved Resolve(std::string_view s) {
    Resolved r;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        r.kind = Kind::Null;
        return r;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        // Only the kind is reported; which boolean it was has to be read from the text.
        r.kind = Kind::Bool;
        return r;
    }
    for (std::string_view inf : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})
        if (s == inf) { r.kind = Kind::Float; r.f = INFINITY; return r; }
    for (std::string_view inf : {"-.inf", "-.Inf", "-.INF"})
        if (s == inf) { r.kind = Kind::Float; r.f = -INFINITY; return r; }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") { r.kind = Kind::Float; r.f = NAN; return r; }
    char c = s[0];
    // Underscores are not removed on this path, so ".5" is a float but ".5_0" stays a text.
    if (c == '.') {
        if (yamlFloat(s)) { r.kind = Kind::Float; r.f = std::strtod(std::string(s).c_str(), nullptr); }
        return r;
    }
    if (!(digit(c) || c == '+' || c == '-')) return r;
    if (timestamp(s)) { r.kind = Kind::Timestamp; return r; }
    // Drops digit separators for both number forms: "1_000" is read as 1000.
    std::string plain;
    for (char ch : s) if (ch != '_') plain += ch;
    if (parseInt(plain, r)) return r;
    // Clears what a failed parseInt left behind: "-9223372036854775809" is refused only after kind
    // was set to Int. It then matches as a float.
    r = Resolved{};
    if (yamlFloat(plain)) { r.kind = Kind::Float; r.f = std::strtod(plain.c_str(), nullptr); }
    return r;
}

bool IsBase60Float(std::string_view s) {
    // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= s.size() || !digit(s[i])) return false;
    i += digits(s, i, true);
    int groups = 0;
    while (i < s.size() && s[i] == ':') {
        ++i;
        size_t n = digits(s, i);
        // Each group after a colon is one digit, or two with the first at most 5: "1:20" passes,
        // "1:60" does not. At least one group is needed, or every plain integer would match.
        if (n == 1) ++i;
        else if (n == 2 && s[i] <= '5') i += 2;
        else return false;
        ++groups;
    }
    if (groups == 0) return false;
    if (i < s.size() && s[i] == '.') i += 1 + digits(s, i + 1, true);
    return i == s.size();
}

// Matches listed spellings only, so "yES" is not one. "true" and "false" are absent because
// Resolve already types them as Bool.
bool IsOldBool(std::string_view s) {
    for (std::string_view b : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})
        if (s == b) return true;
    return false;
}

}  // namespace central::config::scalar
