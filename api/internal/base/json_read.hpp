#pragma once
// Reading JSON bodies: the first value of a text, bounded in depth, never deep in memory.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "api/internal/base/error.hpp"

namespace central::json {

// Reads the first JSON value of text the way the platform's decoder does: what follows the value is
// not read, and a value nested more than kMaxDepth levels fails with "exceeded max depth". Below
// kKeptDepth levels the value is checked but not kept (an array or object there comes out empty):
// nothing this server reads lies that deep, and a tree that deep would be copied and destroyed by
// recursion.
Result<nlohmann::ordered_json> ParseFirst(std::string_view text);

// The deepest nesting of arrays and objects a value may have, as the platform's decoder
// allows, and how deep a value is kept.
inline constexpr size_t kMaxDepth = 10000;
inline constexpr size_t kKeptDepth = 32;

}  // namespace central::json
