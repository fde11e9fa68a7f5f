#include "internal/template/funcs/convert.hpp"

#include "internal/template/func.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostra::tmpl::funcs {

namespace types = value::types;
using value::GoKind;

namespace {

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores must separate digits (after an optional sign and base prefix).
bool underscoreOK(std::string_view s) {
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

enum class ParseError { None, Syntax, Range };

// strconv.ParseUint; err tells a range error from a syntax error.
std::optional<uint64_t> parseUint(std::string_view s, int base, uint64_t maxVal,
                                  ParseError* err = nullptr) {
    if (s.empty()) return std::nullopt;
    bool base0 = base == 0;
    std::string_view s0 = s;
    if (base0) {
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
    uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
    bool underscores = false;
    uint64_t n = 0;
    for (char c : s) {
        int d;
        if (c == '_' && base0) {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = lower(c) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        if (d >= base) return std::nullopt;
        uint64_t next = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Go stops at the first overflow, before looking at the digits after it.
        if (n >= cutoff || next < n * static_cast<uint64_t>(base) || next > maxVal) {
            if (err) *err = ParseError::Range;
            return std::nullopt;
        }
        n = next;
    }
    if (underscores && !underscoreOK(s0)) return std::nullopt;
    return n;
}

// Go's float syntax: decimal or hex (with a p exponent), inf/infinity/nan, underscores.
bool validFloatSyntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view rest = s.substr(i);
    auto ieq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k) {
            if (lower(a[k]) != b[k]) return false;
        }
        return true;
    };
    if (ieq(rest, "inf") || ieq(rest, "infinity")) return true;
    if (ieq(s, "nan")) return true;
    bool hex = false;
    if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
        hex = true;
        i += 2;
    }
    bool sawdot = false, sawdigits = false, underscores = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '_') {
            underscores = true;
        } else if (c == '.') {
            if (sawdot) break;
            sawdot = true;
        } else if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            sawdigits = true;
        } else {
            break;
        }
    }
    if (!sawdigits) return false;
    char expChar = hex ? 'p' : 'e';
    if (i < s.size() && lower(s[i]) == expChar) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
            if (s[i] == '_') underscores = true;
        }
    } else if (hex) {
        return false;
    }
    if (i != s.size()) return false;
    return !underscores || underscoreOK(s);
}

// Named integer types the casting rules accept besides the basic ones.
bool castableNamed(const value::Type* t) {
    return t->name == "time.Month" || t->name == "time.Weekday";
}

bool isBasicNumber(const value::Type* t) {
    return t == types::Int || t == types::Int8 || t == types::Int16 || t == types::Int32 ||
           t == types::Int64 || t == types::Uint || t == types::Uint8 || t == types::Uint16 ||
           t == types::Uint32 || t == types::Uint64 || t == types::Float32 ||
           t == types::Float64 || castableNamed(t);
}

// "12.0" → "12", as the casting rules do before reading an integer.
std::string_view trimZeroDecimal(std::string_view s) {
    bool foundZero = false;
    for (size_t i = s.size(); i > 0; --i) {
        switch (s[i - 1]) {
            case '.':
                if (foundZero) return s.substr(0, i - 1);
                break;
            case '0': foundZero = true; break;
            default: return s;
        }
    }
    return s;
}

}  // namespace

std::optional<int64_t> parseInt(std::string_view s, int base, int64_t* clamped) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    std::string_view digits = s;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        digits.remove_prefix(1);
    }
    constexpr uint64_t cutoff = uint64_t{1} << 63;
    ParseError err = ParseError::None;
    auto un = parseUint(digits, base, std::numeric_limits<uint64_t>::max(), &err);
    auto range = [&]() -> std::optional<int64_t> {
        if (clamped) {
            *clamped = neg ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
        }
        return std::nullopt;
    };
    if (!un) return err == ParseError::Range ? range() : std::nullopt;
    // The underscore rule looks at the signed text as a whole.
    if (base == 0 && digits.find('_') != std::string_view::npos && !underscoreOK(s)) {
        return std::nullopt;
    }
    if (!neg && *un >= cutoff) return range();
    if (neg && *un > cutoff) return range();
    return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

std::optional<double> parseFloat(std::string_view s) {
    if (!validFloatSyntax(s)) return std::nullopt;
    std::string clean;
    clean.reserve(s.size());
    for (char c : s) {
        if (c != '_') clean += c;
    }
    size_t i = (clean[0] == '+' || clean[0] == '-') ? 1 : 0;
    std::string_view rest = std::string_view(clean).substr(i);
    if (rest.size() >= 3 && lower(rest[0]) == 'i') {
        return clean[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    if (rest.size() == 3 && lower(rest[0]) == 'n') return std::nan("");
    errno = 0;
    char* end = nullptr;
    double f = std::strtod(clean.c_str(), &end);
    if (std::isinf(f)) return std::nullopt;  // out of range
    return f;
}

int64_t floatToInt64(double f) {
    if (std::isnan(f) || f >= 9223372036854775808.0 || f < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(f);
}

Result<int64_t> toInt64E(const Value& v) {
    if (v.IsNil()) return 0;
    const value::Type* t = v.type();
    if (v.IsInteger() && (isBasicNumber(t))) return v.AsInt();
    if (t == types::Float64 || t == types::Float32) return floatToInt64(v.AsFloat());
    if (t == types::Bool) return v.AsBool() ? 1 : 0;
    if (t == types::String) {
        if (auto i = parseInt(trimZeroDecimal(v.AsString()), 0)) return *i;
    }
    std::string msg = "unable to cast ";
    msg += v.IsString() ? Quote(v.AsString()) : value::FormatDefault(v);
    msg += " of type " + typeName(v) + " to int64";
    return fail(std::move(msg));
}

int64_t toInt64(const Value& v) {
    auto r = toInt64E(v);
    return r ? *r : 0;
}

double toFloat64(const Value& v) {
    if (v.IsNil()) return 0;
    const value::Type* t = v.type();
    if (!isBasicNumber(t) && t != types::String && t != types::Bool) return 0;
    if (v.IsFloat()) return v.AsFloat();
    if (t->IsUnsigned()) return static_cast<double>(v.AsUint());
    if (v.IsInteger()) return static_cast<double>(v.AsInt());
    if (v.IsBool()) return v.AsBool() ? 1 : 0;
    if (auto f = parseFloat(v.AsString())) return *f;
    return 0;
}

bool toBool(const Value& v) {
    if (v.IsNil()) return false;
    if (v.type() == types::Bool) return v.AsBool();
    if (v.type() == types::Int) return v.AsInt() != 0;
    if (v.type() == types::String) {
        const std::string& s = v.AsString();
        return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
    }
    return false;
}

std::string toString(const Value& v) {
    if (v.IsString()) return v.AsString();
    return value::FormatDefault(v);
}

Value nilValue() { return Value(); }

std::string typeName(const Value& v) { return v.IsNil() ? "<nil>" : v.type()->name; }

std::string kindName(const Value& v) { return std::string(value::KindName(v.kind())); }

bool isNil(const Value& v) { return v.IsNilish(); }

bool isEmpty(const Value& v) {
    if (v.IsNil()) return true;
    switch (v.kind()) {
        case GoKind::Array:
        case GoKind::Slice:
        case GoKind::Map:
        case GoKind::String: return v.Size() == 0;
        case GoKind::Bool: return !v.AsBool();
        case GoKind::Float32:
        case GoKind::Float64: return v.AsFloat() == 0;
        case GoKind::Struct: return false;
        default: break;
    }
    if (v.IsInteger()) return v.AsUint() == 0;
    return v.IsNilish();
}

Result<void> checkBytes(size_t n) {
    if (n > kMaxResultBytes) {
        return fail("result of " + std::to_string(n) + " bytes exceeds the limit of " +
                    std::to_string(kMaxResultBytes) + " bytes");
    }
    return {};
}

Result<void> checkItems(size_t n) {
    if (n > kMaxListItems) {
        return fail("list of " + std::to_string(n) + " items exceeds the limit of " +
                    std::to_string(kMaxListItems) + " items");
    }
    return {};
}

}  // namespace ostra::tmpl::funcs
