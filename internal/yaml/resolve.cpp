/*
 * Works out the type of a YAML scalar from its text, and from its tag if it has one. Resolve deals
 * with the tag and hands the text to resolvePlain, which picks a path from the first byte, then
 * tries fixed words, timestamps, integers and floats in that order and falls back to text.
 * Timestamps are only recognised, by IsTimestamp and parseLayout; no date value is produced. The
 * functions share no mutable state, so the order of the attempts alone decides what ambiguous text
 * becomes.
 */
#include "internal/yaml/resolve.hpp"

#include <limits>
#include <optional>

#include "internal/strconv/strconv.hpp"

namespace ostra::yaml::detail {
namespace {

constexpr std::string_view kLongPrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ParseInt("-" + digits, base, 64), for the -0b and -0o forms.
strconv::Parsed<int64_t> parseNegative(std::string_view digits, int base) {
    // The sign goes into the parsed string rather than being applied afterwards, so -2^63 stays
    // reachable although its magnitude does not fit int64_t. Digits "101" in base 2 give -5.
    std::string s(1, '-');
    s.append(digits);
    return strconv::ParseInt(s, base, 64);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool yamlStyleFloat(std::string_view s) {
    // Each part advances i and the text matches only if i ends at n. "1.", ".5" and "-1.5e3" pass;
    // "." and "1e" fail because a digit run there is empty.
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (i < n && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
    } else {
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
        if (i < n && s[i] == '.') {
            ++i;
            while (i < n && isDigit(s[i])) ++i;
        }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == n;
}

// Drops every underscore wherever it stands, so "1_000" and "1__000" both become "1000".
std::string removeUnderscores(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        if (c != '_') out += c;
    }
    return out;
}

// Payload fields keep their defaults, which is how lookupWord gets false for "false": only the
// true words set b.
Resolved makeKind(Kind k) {
    Resolved r;
    r.kind = k;
    return r;
}

Resolved makeInt(int64_t v) {
    Resolved r;
    r.kind = Kind::Int;
    r.i = v;
    return r;
}

Resolved makeUint(uint64_t v) {
    Resolved r;
    r.kind = Kind::Uint;
    r.u = v;
    return r;
}

Resolved makeFloat(double v) {
    Resolved r;
    r.kind = Kind::Float;
    r.f = v;
    return r;
}

// Matches exact spellings only: "True" is a bool, "tRUE" is not and ends up as text.
std::optional<Resolved> lookupWord(std::string_view in) {
    if (in == "true" || in == "True" || in == "TRUE") {
        Resolved r = makeKind(Kind::Bool);
        r.b = true;
        return r;
    }
    if (in == "false" || in == "False" || in == "FALSE") return makeKind(Kind::Bool);
    if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL")
        return makeKind(Kind::Null);
    if (in == ".nan" || in == ".NaN" || in == ".NAN")
        return makeFloat(std::numeric_limits<double>::quiet_NaN());
    if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" ||
        in == "+.INF") {
        return makeFloat(std::numeric_limits<double>::infinity());
    }
    if (in == "-.inf" || in == "-.Inf" || in == "-.INF")
        return makeFloat(-std::numeric_limits<double>::infinity());
    if (in == "<<") return makeKind(Kind::Other);  // merge key
    return std::nullopt;
}

// The first byte's class in the Go resolver's table: S sign, D digit, M word, '.' float.
char hintOf(std::string_view in) {
    // Empty text needs a nonzero class so that resolvePlain goes on to lookupWord, which makes it
    // Null; 0 would turn it into text.
    if (in.empty()) return 'N';
    char c = in[0];
    if (c == '+' || c == '-') return 'S';
    if (isDigit(c)) return 'D';
    switch (c) {
        case 'y':
        case 'Y':
        case 'n':
        case 'N':
        case 't':
        case 'T':
        case 'f':
        case 'F':
        case 'o':
        case 'O':
        case '~': return 'M';
        case '.': return '.';
        // 0 makes resolvePlain return text at once, so a word added to lookupWord is found only if
        // its first byte has a class here.
        default: return 0;
    }
}

Resolved resolvePlain(std::string_view in, bool tryTimestamp) {
    char hint = hintOf(in);
    if (hint == 0) return makeKind(Kind::Str);
    if (auto word = lookupWord(in)) return *word;
    switch (hint) {
        case '.':
            if (auto f = strconv::ParseFloat(in, 64)) return makeFloat(f.value);
            break;
        case 'D':
        case 'S': {
            // Tested on the original text and ahead of the numbers, before underscores are
            // removed.
            if (tryTimestamp && IsTimestamp(in)) return makeKind(Kind::Timestamp);
            std::string plain = removeUnderscores(in);
            if (auto i = strconv::ParseInt(plain, 0, 64)) return makeInt(i.value);
            // Reached by integers above the int64_t range: 9223372036854775808 becomes a Uint,
            // while smaller non-negative values have already returned as Int.
            if (auto u = strconv::ParseUint(plain, 0, 64)) return makeUint(u.value);
            // Keeps out spellings that Go's ParseFloat takes but YAML does not, such as "+inf" or
            // hex floats. Integers too long for 64 bits pass, so 99999999999999999999 becomes a
            // Float.
            if (yamlStyleFloat(plain)) {
                if (auto f = strconv::ParseFloat(plain, 64)) return makeFloat(f.value);
            }
            // The 0b and 0o forms are the YAML reader's own, read after strconv gave up.
            std::string_view p = plain;
            if (p.starts_with("0b")) {
                if (auto i = strconv::ParseInt(p.substr(2), 2, 64)) return makeInt(i.value);
                if (auto u = strconv::ParseUint(p.substr(2), 2, 64)) return makeUint(u.value);
            } else if (p.starts_with("-0b")) {
                if (auto i = parseNegative(p.substr(3), 2)) return makeInt(i.value);
            }
            if (p.starts_with("0o")) {
                if (auto i = strconv::ParseInt(p.substr(2), 8, 64)) return makeInt(i.value);
                if (auto u = strconv::ParseUint(p.substr(2), 8, 64)) return makeUint(u.value);
            } else if (p.starts_with("-0o")) {
                if (auto i = parseNegative(p.substr(3), 8)) return makeInt(i.value);
            }
            break;
        }
        // Class M has nothing left to try after lookupWord, so "yes", "no" and "on" are text.
        default: break;
    }
    return makeKind(Kind::Str);
}

// Calendar check for the timestamp forms, with Go's time.Parse field rules.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool lit(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool digitAt(size_t k) const { return k < s.size() && isDigit(s[k]); }
    // One or two digits.
    bool num(int& out) {
        // Takes two digits whenever two are there and leaves a third for the caller's next
        // separator check to refuse. On failure neither i nor out changes.
        if (!digitAt(i)) return false;
        if (!digitAt(i + 1)) {
            out = s[i] - '0';
            i += 1;
            return true;
        }
        out = (s[i] - '0') * 10 + (s[i + 1] - '0');
        i += 2;
        return true;
    }
    bool done() const { return i == s.size(); }
};

// month must be 1 to 12, since it indexes the table; parseLayout checks that first. Century years
// need divisibility by 400: February has 28 days in 1900 and 29 in 2000.
int daysIn(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
    return days[month - 1];
}

// layout: 0 date only, 1 'T' with zone, 2 't' with zone, 3 ' ' without zone.
bool parseLayout(std::string_view s, int layout) {
    Cursor c{s};
    if (s.size() < 4) return false;
    int year = 0;
    for (int k = 0; k < 4; ++k) {
        if (!isDigit(s[k])) return false;
        year = year * 10 + (s[k] - '0');
    }
    c.i = 4;
    int month = 0, day = 0;
    if (!c.lit('-') || !c.num(month) || month < 1 || month > 12) return false;
    if (!c.lit('-') || !c.num(day)) return false;
    if (layout != 0) {
        char sep = layout == 1 ? 'T' : layout == 2 ? 't' : ' ';
        int hour = 0, minute = 0, second = 0;
        if (!c.lit(sep) || !c.num(hour) || hour >= 24) return false;
        if (!c.lit(':') || !c.num(minute) || minute >= 60) return false;
        if (!c.lit(':') || !c.num(second) || second >= 60) return false;
        // A fraction counts only with a digit behind the point or comma. Otherwise the cursor
        // stays on the mark, and the zone or end check below refuses the text.
        if (c.i + 1 < s.size() && (s[c.i] == '.' || s[c.i] == ',') && isDigit(s[c.i + 1])) {
            c.i += 1;
            while (c.digitAt(c.i)) ++c.i;
        }
        if (layout != 3) {
            if (c.lit('Z')) {
                // UTC
            } else {
                std::string_view z = s.substr(c.i);
                // An offset has the fixed shape "+hh:mm", so the size check must come before the
                // indexing. Anything after those six characters is refused by done().
                if (z.size() < 6 || z[3] != ':') return false;
                if (!isDigit(z[1]) || !isDigit(z[2]) || !isDigit(z[4]) || !isDigit(z[5]))
                    return false;
                int hr = (z[1] - '0') * 10 + (z[2] - '0');
                int mm = (z[4] - '0') * 10 + (z[5] - '0');
                if (hr > 24 || mm > 60) return false;
                if (z[0] != '+' && z[0] != '-') return false;
                c.i += 6;
            }
        }
    }
    if (!c.done()) return false;
    // The day is checked last because its limit depends on month and year: 2023-02-29 fails,
    // 2024-02-29 passes.
    return day >= 1 && day <= daysIn(month, year);
}

}  // namespace

std::string_view KindTag(Kind k) {
    switch (k) {
        case Kind::Null: return "!!null";
        case Kind::Bool: return "!!bool";
        case Kind::Int:
        case Kind::Uint: return "!!int";
        case Kind::Float: return "!!float";
        case Kind::Timestamp: return "!!timestamp";
        default: return "!!str";
    }
}

std::string ShortTag(std::string_view tag) {
    if (tag.starts_with(kLongPrefix)) return "!!" + std::string(tag.substr(kLongPrefix.size()));
    return std::string(tag);
}

bool IsTimestamp(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    // Cheap filter before the layouts: exactly four digits, then a dash. A bare "2024" stops here
    // and stays a number. The size test also guards the read of s[i].
    if (i != 4 || i == s.size() || s[i] != '-') return false;
    for (int layout : {1, 2, 3, 0}) {
        if (parseLayout(s, layout)) return true;
    }
    return false;
}

// Timestamps count as not text here, so "2024-01-01" gives false just as "12" and "null" do.
bool ResolvesToStr(std::string_view s) { return resolvePlain(s, true).kind == Kind::Str; }

Resolved Resolve(std::string_view tag, std::string_view in) {
    bool core = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" ||
                tag == "!!float" || tag == "!!null" || tag == "!!timestamp";
    if (!core) return makeKind(Kind::Other);
    if (tag == "!!str") return makeKind(Kind::Str);
    // With a tag such as !!int the timestamp test is skipped, so 2024-01-01 resolves to text and
    // the error below names !!str.
    Resolved r = resolvePlain(in, tag.empty() || tag == "!!timestamp");
    if (r.kind == Kind::Other) r.kind = Kind::Str;  // "<<" read as text
    if (tag.empty()) return r;
    std::string_view rtag = KindTag(r.kind);
    // Int and Uint share the tag !!int, so either one satisfies an explicit !!int.
    if (rtag == tag) return r;
    // The one conversion between types: "!!float 3" gives 3.0.
    if (tag == "!!float" && r.kind == Kind::Int) return makeFloat(static_cast<double>(r.i));
    Resolved bad;
    // The kind stays Str on a mismatch, so callers must look at error, not kind, to notice the
    // failure.
    bad.kind = Kind::Str;
    bad.error = "cannot decode " + std::string(rtag) + " `" + std::string(in) + "` as a " +
                std::string(tag);
    return bad;
}

}  // namespace ostra::yaml::detail
