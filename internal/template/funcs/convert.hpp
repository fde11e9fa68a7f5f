#pragma once
// The function library's loose casting rules, shared by every group.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::funcs {

using value::Value;

// Results beyond these sizes fail with an error instead of exhausting memory.
inline constexpr size_t kMaxResultBytes = size_t{64} << 20;
inline constexpr size_t kMaxListItems = 10'000'000;

// Loose integer cast: integers, floats (truncated), bools, numeric text (with base prefixes
// and a trailing ".0"), nil → 0; anything else → 0.
int64_t toInt64(const Value& v);
// Same as toInt64 with the library's error for values it cannot cast.
Result<int64_t> toInt64E(const Value& v);
// Loose float cast: numbers, bools, text read as a float, nil → 0; anything else → 0.
double toFloat64(const Value& v);
// The text form the library gives values: text as is, anything else in its %v form.
std::string toString(const Value& v);

// Float to integer conversion as Go does it on amd64 (NaN and out of range → INT64_MIN).
int64_t floatToInt64(double f);

// The nil interface. Out of line: g++ 12 with sanitizers warns wrongly about a
// default-constructed Value returned through Result.
Value nilValue();

// The Go type name (%T): "<nil>" for the nil interface.
std::string typeName(const Value& v);
// The reflect kind name: "invalid" for the nil interface.
std::string kindName(const Value& v);
// The library's emptiness: zero numbers, false, empty text and containers, nil.
bool isEmpty(const Value& v);
// True for the nil interface and typed nils.
bool isNil(const Value& v);

// An error when a result of n bytes would be too large.
Result<void> checkBytes(size_t n);
// An error when a list of n items would be too long.
Result<void> checkItems(size_t n);

}  // namespace ostra::tmpl::funcs
