#include "internal/yaml/resolve.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace ostra::yaml::detail {
namespace {

constexpr std::string_view kLongPrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return static_cast<char>(c | 0x20); }

// Go's strconv.ParseUint; base 0 reads the 0b/0o/0x prefixes and a leading 0 as octal.
std::optional<uint64_t> parseUint(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    if (base == 0) {
        base = 10;
        if (s[0] == '0') {
            if (s.size() >= 3 && lower(s[1]) == 'b') {
                base = 2;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && lower(s[1]) == 'o') {
                base = 8;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && lower(s[1]) == 'x') {
                base = 16;
                s.remove_prefix(2);
            } else {
                base = 8;
                s.remove_prefix(1);
            }
        }
    }
    uint64_t n = 0;
    for (char c : s) {
        int d;
        if (isDigit(c)) {
            d = c - '0';
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = lower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        if (n > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            return std::nullopt;
        }
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return n;
}

// Go's strconv.ParseInt: optional sign, then ParseUint.
std::optional<int64_t> parseInt(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    auto un = parseUint(s, base);
    if (!un) return std::nullopt;
    constexpr uint64_t cutoff = uint64_t{1} << 63;
    if (!neg && *un >= cutoff) return std::nullopt;
    if (neg && *un > cutoff) return std::nullopt;
    if (neg) return static_cast<int64_t>(0 - *un);
    return static_cast<int64_t>(*un);
}

// ParseInt("-" + digits, base).
std::optional<int64_t> parseNegative(std::string_view digits, int base) {
    std::string s(1, '-');
    s.append(digits);
    return parseInt(s, base);
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool yamlStyleFloat(std::string_view s) {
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

// Go's rule for underscores in number literals: only between digits (or after a base prefix).
bool underscoreOK(std::string_view s) {
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
            saw = '0';
            continue;
        }
        if (s[i] == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// A decimal float literal (already checked for shape): overflow fails as in Go, underflow
// gives zero.
std::optional<double> parseDecimalFloat(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    double d = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first significant digit decides overflow or underflow.
        size_t ePos = s.find_first_of("eE");
        std::string_view mant = s.substr(0, ePos);
        long exp = 0;
        if (ePos != std::string_view::npos) {
            std::string_view e = s.substr(ePos + 1);
            bool eneg = !e.empty() && e[0] == '-';
            if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
            long v = 0;
            for (char c : e) v = v > 100000000 ? v : v * 10 + (c - '0');
            exp = eneg ? -v : v;
        }
        size_t dot = mant.find('.');
        size_t intDigits = dot == std::string_view::npos ? mant.size() : dot;
        long pos = 0;
        bool found = false;
        for (size_t k = 0; k < mant.size(); ++k) {
            if (mant[k] == '.') continue;
            if (mant[k] != '0') {
                pos = static_cast<long>(intDigits) - static_cast<long>(k < intDigits ? k : k - 1) - 1;
                found = true;
                break;
            }
        }
        if (found && pos + exp < 0) return neg ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return neg ? -d : d;
}

// Go's ParseFloat for text starting with '.': digits with optional exponent, underscores
// between digits allowed.
std::optional<double> parseDotFloat(std::string_view in) {
    std::string plain;
    bool underscores = false;
    for (char c : in) {
        if (c == '_') {
            underscores = true;
        } else {
            plain += c;
        }
    }
    if (underscores && !underscoreOK(in)) return std::nullopt;
    if (!yamlStyleFloat(plain)) return std::nullopt;
    return parseDecimalFloat(plain);
}

std::string removeUnderscores(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        if (c != '_') out += c;
    }
    return out;
}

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

std::optional<Resolved> lookupWord(std::string_view in) {
    if (in == "true" || in == "True" || in == "TRUE") {
        Resolved r = makeKind(Kind::Bool);
        r.b = true;
        return r;
    }
    if (in == "false" || in == "False" || in == "FALSE") return makeKind(Kind::Bool);
    if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") return makeKind(Kind::Null);
    if (in == ".nan" || in == ".NaN" || in == ".NAN") return makeFloat(std::numeric_limits<double>::quiet_NaN());
    if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" || in == "+.INF") {
        return makeFloat(std::numeric_limits<double>::infinity());
    }
    if (in == "-.inf" || in == "-.Inf" || in == "-.INF") return makeFloat(-std::numeric_limits<double>::infinity());
    if (in == "<<") return makeKind(Kind::Other);  // merge key
    return std::nullopt;
}

// The first byte's class in the Go resolver's table: S sign, D digit, M word, '.' float.
char hintOf(std::string_view in) {
    if (in.empty()) return 'N';
    char c = in[0];
    if (c == '+' || c == '-') return 'S';
    if (isDigit(c)) return 'D';
    switch (c) {
        case 'y': case 'Y': case 'n': case 'N': case 't': case 'T':
        case 'f': case 'F': case 'o': case 'O': case '~':
            return 'M';
        case '.':
            return '.';
        default:
            return 0;
    }
}

Resolved resolvePlain(std::string_view in, bool tryTimestamp) {
    char hint = hintOf(in);
    if (hint == 0) return makeKind(Kind::Str);
    if (auto word = lookupWord(in)) return *word;
    switch (hint) {
        case '.':
            if (auto f = parseDotFloat(in)) return makeFloat(*f);
            break;
        case 'D':
        case 'S': {
            if (tryTimestamp && IsTimestamp(in)) return makeKind(Kind::Timestamp);
            std::string plain = removeUnderscores(in);
            if (auto i = parseInt(plain, 0)) return makeInt(*i);
            if (auto u = parseUint(plain, 0)) return makeUint(*u);
            if (yamlStyleFloat(plain)) {
                if (auto f = parseDecimalFloat(plain)) return makeFloat(*f);
            }
            std::string_view p = plain;
            if (p.starts_with("0b")) {
                if (auto i = parseInt(p.substr(2), 2)) return makeInt(*i);
                if (auto u = parseUint(p.substr(2), 2)) return makeUint(*u);
            } else if (p.starts_with("-0b")) {
                if (auto i = parseNegative(p.substr(3), 2)) return makeInt(*i);
            }
            if (p.starts_with("0o")) {
                if (auto i = parseInt(p.substr(2), 8)) return makeInt(*i);
                if (auto u = parseUint(p.substr(2), 8)) return makeUint(*u);
            } else if (p.starts_with("-0o")) {
                if (auto i = parseNegative(p.substr(3), 8)) return makeInt(*i);
            }
            break;
        }
        default:
            break;
    }
    return makeKind(Kind::Str);
}

std::string_view kindTag(Kind k) {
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
        if (c.i + 1 < s.size() && (s[c.i] == '.' || s[c.i] == ',') && isDigit(s[c.i + 1])) {
            c.i += 1;
            while (c.digitAt(c.i)) ++c.i;
        }
        if (layout != 3) {
            if (c.lit('Z')) {
                // UTC
            } else {
                std::string_view z = s.substr(c.i);
                if (z.size() < 6 || z[3] != ':') return false;
                if (!isDigit(z[1]) || !isDigit(z[2]) || !isDigit(z[4]) || !isDigit(z[5])) return false;
                int hr = (z[1] - '0') * 10 + (z[2] - '0');
                int mm = (z[4] - '0') * 10 + (z[5] - '0');
                if (hr > 24 || mm > 60) return false;
                if (z[0] != '+' && z[0] != '-') return false;
                c.i += 6;
            }
        }
    }
    if (!c.done()) return false;
    return day >= 1 && day <= daysIn(month, year);
}

}  // namespace

std::string ShortTag(std::string_view tag) {
    if (tag.starts_with(kLongPrefix)) return "!!" + std::string(tag.substr(kLongPrefix.size()));
    return std::string(tag);
}

bool IsTimestamp(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i != 4 || i == s.size() || s[i] != '-') return false;
    for (int layout : {1, 2, 3, 0}) {
        if (parseLayout(s, layout)) return true;
    }
    return false;
}

bool ResolvesToStr(std::string_view s) { return resolvePlain(s, true).kind == Kind::Str; }

Resolved Resolve(std::string_view tag, std::string_view in) {
    bool core = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" || tag == "!!float" ||
                tag == "!!null" || tag == "!!timestamp";
    if (!core) return makeKind(Kind::Other);
    if (tag == "!!str") return makeKind(Kind::Str);
    Resolved r = resolvePlain(in, tag.empty() || tag == "!!timestamp");
    if (r.kind == Kind::Other) r.kind = Kind::Str;  // "<<" read as text
    if (tag.empty()) return r;
    std::string_view rtag = kindTag(r.kind);
    if (rtag == tag) return r;
    if (tag == "!!float" && r.kind == Kind::Int) return makeFloat(static_cast<double>(r.i));
    Resolved bad;
    bad.kind = Kind::Str;
    bad.error = "cannot decode " + std::string(rtag) + " `" + std::string(in) + "` as a " + std::string(tag);
    return bad;
}

}  // namespace ostra::yaml::detail
