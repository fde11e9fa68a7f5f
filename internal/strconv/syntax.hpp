#pragma once
// Pieces of Go's number syntax shared by the integer and float readers.

#include <string_view>

namespace ostra::strconv::detail {

inline char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits, or after a base prefix (Go's underscoreOK).
bool UnderscoreOK(std::string_view s);

}  // namespace ostra::strconv::detail
