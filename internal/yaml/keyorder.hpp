#pragma once
// Mapping key order of the Go YAML writer ("natural" order).

#include <string>
#include <string_view>
#include <vector>

#include "internal/value/value.hpp"

namespace ostra::yaml::detail {

// Code points of s as Go's []rune(s) gives them.
std::u32string Runes(std::string_view s);

// Order of two text keys given as code points.
bool TextLess(const std::u32string& a, const std::u32string& b);

struct SortKey {
    const value::Value* v = nullptr;
    std::u32string runes;  // text keys only
};

// Order of two keys of a general mapping.
bool KeyLess(const SortKey& a, const SortKey& b);

}  // namespace ostra::yaml::detail
