#pragma once
// The node tree of a document, for readers that walk it against a schema of their own and need
// what decoding into values drops: each node's line, whether a scalar was quoted, its tag, and
// every key in document order, repeats included (as the Go library's yaml.Node keeps them).

#include <string_view>

#include "internal/error/error.hpp"
#include "internal/yaml/resolve.hpp"
#include "internal/yaml/tree.hpp"

namespace ostra::yaml {

// An alias node refers to its anchored node by index (target); nothing is expanded.
using Node = detail::Node;
using Document = detail::Tree;

// Parses the first document of text with the limits and error texts of Decode.
inline Result<Document> Parse(std::string_view text) { return detail::ParseTree(text); }

// The core-schema type of a scalar: untagged plain text as Decode types it.
using ScalarKind = detail::Kind;
using ScalarType = detail::Resolved;
inline ScalarType ResolvePlain(std::string_view text) { return detail::Resolve("", text); }
inline std::string_view ScalarTag(ScalarKind kind) { return detail::KindTag(kind); }

}  // namespace ostra::yaml
