#pragma once
// The process-wide logger: one line per call on standard error, prefixed with the local
// date and time ("2006/01/02 15:04:05 ").
#include <string_view>

namespace central::log {

// Writes one line; a missing final line break is added, and every control character within it is
// replaced.
void Print(std::string_view message);

// Writes the line and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace central::log
