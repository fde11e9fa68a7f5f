#pragma once
// Scalar typing of the YAML 1.2 core schema, as the Go library resolves it. Shared by the
// decoder (typing plain scalars) and the encoder (quoting text that would read as another type).

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/value/value.hpp"

namespace ostra::yaml::detail {

enum class Kind { Null, Bool, Int, Uint, Float, Str, Timestamp, Other };

struct Resolved {
    Kind kind = Kind::Str;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string error;  // set when an explicit tag does not fit the text
};

// The short tag of a resolved kind ("!!int"; "!!str" for text and kinds outside the schema).
std::string_view KindTag(Kind k);

// Short form of a tag: "tag:yaml.org,2002:int" -> "!!int"; others unchanged.
std::string ShortTag(std::string_view tag);

// What the text means under tag ("" for untagged plain text, or a short tag). For tags outside
// the core schema the kind is Other and the text is kept.
Resolved Resolve(std::string_view shortTag, std::string_view text);

// The Go library's timestamp forms (date, date and time), tried before numbers.
bool IsTimestamp(std::string_view s);

// The value of a scalar with the given short tag ("" when untagged) and style. False, with
// the text of the Go library's error (without "yaml: "), when the tag does not fit the text.
bool ScalarValue(std::string_view tag, bool quoted, std::string_view text, value::Value& out,
                 std::string& error);

// Whether untagged plain text s would read back as text.
bool ResolvesToStr(std::string_view s);

}  // namespace ostra::yaml::detail
