#pragma once
// Go's strconv numbers: ParseInt, ParseUint and ParseFloat with Go's syntax (base prefixes,
// underscores, hex floats, inf/nan) and Go's values on a range error; AppendFloat, the one
// float formatter (%v, printf, JSON and YAML all print floats through it).

#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::strconv {

// ErrSyntax and ErrRange. An invalid base or bit size (which Go reports apart) counts as a
// syntax error; no caller passes one.
enum class NumError { None, Syntax, Range };

template <typename T>
struct Parsed {
    T value = 0;  // 0 on a syntax error, the clamped bound on a range error
    NumError err = NumError::None;

    explicit operator bool() const { return err == NumError::None; }
};

// strconv.ParseUint: base 0 (prefixes 0b/0o/0x/0, underscores) or 2..36; bitSize 0 means 64.
Parsed<uint64_t> ParseUint(std::string_view s, int base, int bitSize);
// strconv.ParseInt: an optional sign, then as ParseUint.
Parsed<int64_t> ParseInt(std::string_view s, int base, int bitSize);
// strconv.ParseFloat: bitSize 32 rounds to float32; overflow gives ±Inf with a range error,
// underflow gives zero without one.
Parsed<double> ParseFloat(std::string_view s, int bitSize);

// strconv.AppendFloat: fmt one of b e E f g G x X; prec -1 for the shortest form that reads
// back as the same float of the given bits (32 or 64). NaN, +Inf and -Inf as Go spells them.
void AppendFloat(std::string& out, double v, char fmt, int prec, int bits);

// The error's text as Go's NumError ends: "invalid syntax" or "value out of range".
std::string_view Message(NumError err);

}  // namespace ostra::strconv
