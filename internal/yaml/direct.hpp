#pragma once
// The decoders behind Decode, each leaving to the next what it does not take: the writer's
// own layout line by line, libyaml's events straight into values, and through a node tree.

#include <optional>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::yaml::detail {

// Decodes a document laid out as the writer lays documents out (block mappings and sequences
// of one-line plain or simply quoted scalars and literal blocks, the root a mapping), or
// gives nothing: for every other form and for every fault.
std::optional<value::Value> DecodeBlock(std::string_view text);

// Decodes the first document of text, or gives nothing where the node tree decoder must
// answer instead: a form only it handles (merge keys, keys that are not plain text, tagged
// collections, an alias that would overrun the nesting limit), and every fault, which it
// reports in the Go library's words and order (syntax, depth, repeated keys, a tag that does
// not fit its text, an unknown or self-containing anchor, excessive aliasing).
std::optional<value::Value> DecodeDirect(std::string_view text);

// Decodes the first document of text through its node tree, every form and fault as the Go
// library's decoder handles them.
Result<value::Value> DecodeTree(std::string_view text, bool numbersAsText = false,
                                bool inOrder = false);

}  // namespace ostra::yaml::detail
