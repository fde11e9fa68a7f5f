#pragma once
// The operator's yes or no to a command that destroys or replaces something.

#include <string>

#include "internal/error/error.hpp"

namespace ostra::cmd::app {

// Writes question (no line break) to standard output and reads one line of standard input:
// true for "y" or "yes" in any case with blanks around it, false for anything else. A failed
// read, or end of input before the line break, fails with "failed to read confirmation: %w".
Result<bool> askConfirmation(const std::string& question);

}  // namespace ostra::cmd::app
