#pragma once
// The node tree of one document, built from libyaml's events (the Go library's parser layer);
// the decoder falls back to it for forms the direct decoder leaves alone (see decode.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/yaml/events.hpp"

namespace ostra::yaml::detail {

struct Node {
    enum Kind : uint8_t { Scalar, Sequence, Mapping, Alias };
    Kind kind = Scalar;
    bool quoted = false;  // quoted, literal or folded scalar (never resolved to another type)
    uint32_t line = 0;    // 1-based
    uint32_t target = 0;  // alias: the anchored node
    std::string tag;      // short form; "" when untagged or tagged "!"
    std::string value;    // scalar text; alias: the anchor's name
    std::vector<uint32_t> children;  // mapping: key, value, key, value, ...
};

struct Tree {
    std::vector<Node> nodes;
    bool empty = true;  // no document at all
    uint32_t root = 0;
    bool hasAliases = false;
    int maxDepth = 0;
};

// Parses the first document of text. Errors read like the Go library's ("yaml: line 3: ...").
Result<Tree> ParseTree(std::string_view text);

}  // namespace ostra::yaml::detail
