#pragma once
// The direct decoder: libyaml's events straight into values, without a node tree.

#include <optional>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::yaml::detail {

// Decodes the first document of text, or gives nothing where the node tree decoder must
// answer instead: a form only it handles (merge keys, keys that are not plain text, an alias
// that would overrun the nesting limit), or a fault it reports in the Go library's words and
// order (repeated keys, a tag that does not fit its text, an unknown or self-containing
// anchor, excessive aliasing). Errors of the event stream itself are given as they are: the
// tree decoder would meet them first.
std::optional<Result<value::Value>> DecodeDirect(std::string_view text);

}  // namespace ostra::yaml::detail
