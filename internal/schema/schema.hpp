#pragma once
// A JSON Schema (draft 2020-12) validator for the subset ostra's own schemas use: type,
// properties, required, additionalProperties, items, enum, const, pattern (RE2),
// minimum/maximum, minItems, uniqueItems, oneOf/anyOf, $ref/$defs (within the document),
// format ipv4/ipv6/hostname/email. Other keywords are annotations and are ignored.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::schema {

// One step into a document: a mapping key, or a list index.
struct PathStep {
    std::string key;
    int64_t index = -1;  // >= 0: a list index
};
using InstancePath = std::vector<PathStep>;

// "cluster.nodes[1].ip", the form of the store's dot paths.
std::string DotPath(const InstancePath& path);

struct Violation {
    enum class Kind : unsigned char { Invalid, UnknownKey };
    Kind kind = Kind::Invalid;
    InstancePath path;    // an unknown key's path ends with the key itself
    std::string keyword;  // the schema keyword that failed ("format", "required", ...)
    std::string message;
    std::string hint;  // empty when none helps
};

class Schema {
public:
    // The schema's JSON text; malformed JSON, a $ref outside the document or a pattern RE2
    // cannot compile is an error.
    static Result<Schema> Parse(std::string_view json);

    // Every violation of the document, in document order.
    std::vector<Violation> Validate(const value::Value& document) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

// Format checks, as the validator applies them to text.
bool IsIPv4(std::string_view s);
bool IsIPv6(std::string_view s);
bool IsHostname(std::string_view s);
bool IsEmail(std::string_view s);

// Levenshtein distance, for "did you mean" suggestions.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace ostra::schema
