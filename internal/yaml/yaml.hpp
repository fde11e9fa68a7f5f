#pragma once
// YAML documents to and from the value model, with the typing and layout of the Go YAML
// library the project's files are written for.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::yaml {

// Decodes the first document of text. Text-keyed mappings become Map values
// (map[string]interface {}), mappings with any non-text key AnyMap values
// (map[interface {}]interface {}), sequences []interface {}; scalars by the YAML 1.2 core
// schema (int, uint64 beyond int64, float64, bool, string; null and an empty text give the
// nil value; timestamp-like text stays text). Aliases and merge keys are resolved; repeated
// keys, too deep nesting (10000) and excessive alias expansion are errors.
// Errors read like the Go library's ("yaml: line 3: ...").
Result<value::Value> Decode(std::string_view text);
// As Decode, except that a scalar resolving to a number stays the text it is written as
// ("1.10", "0x1F"), as a text field of a Go struct receives it.
Result<value::Value> DecodeNumbersAsText(std::string_view text);
// As Decode, except that every mapping is a general mapping (AnyMap) holding its entries in
// document order, for readers to whom the order matters (a digest over the values).
Result<value::Value> DecodeInOrder(std::string_view text);

// The 1-based line of each node of the first document, by its dot path
// ("cluster.nodes[1].ip"; "" is the root); a mapping entry's line is its key's. Aliases are
// not followed; nodes below 256 levels are not listed. Errors are Decode's.
Result<std::map<std::string, uint32_t>> Lines(std::string_view text);

// Encodes a value as a YAML document: four-space indent, sequences inside mappings
// indented, keys in natural order, text quoted where it would read as another type.
// Accepts every value kind (typed slices and maps, any integer or float type; values only
// templates make print as their text form).
Result<std::string> Encode(const value::Value& v);

// The entries of a text-keyed mapping in the order Encode writes them.
using MapEntry = std::pair<const std::string, value::Value>;
std::vector<const MapEntry*> KeyOrder(const value::Map& m);

}  // namespace ostra::yaml
