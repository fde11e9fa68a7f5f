#pragma once
// Go's strconv number parsing: ParseInt, ParseUint and ParseFloat with Go's syntax (base
// prefixes, underscores, hex floats, inf/nan) and Go's values on a range error.

#include <cstdint>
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

// The error's text as Go's NumError ends: "invalid syntax" or "value out of range".
std::string_view Message(NumError err);

}  // namespace ostra::strconv
