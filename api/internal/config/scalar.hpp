#pragma once
// Typing of plain YAML scalars, shared by the reader (what a value is) and the writer
// (whether a text needs quotes to stay a text).
#include <cstdint>
#include <string>
#include <string_view>

namespace central::config::scalar {

enum class Kind { Null, Bool, Int, Float, Str, Timestamp };

struct Resolved {
    Kind kind = Kind::Str;
    int64_t i = 0;
    bool isUnsigned = false;  // i holds a value above the signed range
    double f = 0;
};

// Resolve types a plain scalar the way the reference YAML reader does.
Resolved Resolve(std::string_view s);

// IsBase60Float: "1:20" and the like, numbers in YAML 1.1.
bool IsBase60Float(std::string_view s);

// IsOldBool: y, yes, on, off and the rest of YAML 1.1's booleans.
bool IsOldBool(std::string_view s);

}  // namespace central::config::scalar
