#pragma once
// Lexical path handling, as Go's path/filepath has it.

#include <string>
#include <string_view>

namespace ostra::base {

// Go's filepath.Clean: no doubled or trailing separators, no "." components, ".." resolved
// where possible; "" becomes ".".
std::string CleanPath(std::string_view path);

// Everything but the last element, cleaned (Go's filepath.Dir).
std::string DirName(std::string_view path);

// a and b joined by a separator and cleaned (Go's filepath.Join of two elements, except that
// two empty ones give ".").
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace ostra::base
