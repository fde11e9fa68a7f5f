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

}  // namespace ostra::base
