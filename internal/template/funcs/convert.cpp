/*
 * Turns any template value into an integer, a float, text or a yes/no answer under one set of
 * loose rules. The integer path has a strict form, toInt64E, which reports what it cannot cast,
 * and toInt64 wraps it and turns that error into 0. Types are matched by pointer identity, plus
 * two names, so a named integer outside that list, such as time.Duration, is refused by the casts,
 * though isEmpty still judges it by its number. The size checks at the end return an error for the
 * caller to pass on.
 */
#include "internal/template/funcs/convert.hpp"

#include "internal/template/func.hpp"

#include <cmath>
#include <limits>

#include "internal/strconv/strconv.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;
using value::GoKind;

namespace {

// Named integer types the casting rules accept besides the basic ones.
bool castableNamed(const value::Type* t) {
    return t->name == "time.Month" || t->name == "time.Weekday";
}

bool isBasicNumber(const value::Type* t) {
    return t == types::Int || t == types::Int8 || t == types::Int16 || t == types::Int32 ||
           t == types::Int64 || t == types::Uint || t == types::Uint8 || t == types::Uint16 ||
           t == types::Uint32 || t == types::Uint64 || t == types::Float32 || t == types::Float64 ||
           castableNamed(t);
}

// "12.0" → "12", as the casting rules do before reading an integer.
std::string_view trimZeroDecimal(std::string_view s) {
    // Scans from the end and cuts at a dot only if zeros alone follow it: "12.00" gives "12",
    // while "12.", "12.50" and "100" come back unchanged. The result is a view into the argument,
    // so it must not outlive that text.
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

int64_t floatToInt64(double f) {
    // The range test comes first because casting an out-of-range double is undefined in C++. The
    // upper bound is excluded since 2^63 does not fit, while -2^63 does.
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
        // Base 0 lets the prefix choose the base, so "0x1F" reads as 31. Text that does not parse
        // falls through to the error below.
        if (auto i = strconv::ParseInt(trimZeroDecimal(v.AsString()), 0, 64)) return i.value;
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
    // Unsigned types go before the general integer case, so a uint64 of 2^63 or more becomes a
    // large positive float instead of a negative one.
    if (t->IsUnsigned()) return static_cast<double>(v.AsUint());
    if (v.IsInteger()) return static_cast<double>(v.AsInt());
    if (v.IsBool()) return v.AsBool() ? 1 : 0;
    if (auto f = strconv::ParseFloat(v.AsString(), 64)) return f.value;
    return 0;  // a range error too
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
        // A struct is never empty, so even a zero time.Time counts as set.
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
