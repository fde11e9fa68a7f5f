#pragma once
// ostra status: NewStatusCommand is declared with the other command constructors.

#include <string>

#include "cmd/ostra/commands.hpp"

namespace ostra::cmd::util {

// The path exists and is not a directory (links followed; any error counts as false).
bool fileExists(const std::string& path);
// The path exists and is a directory (same rules).
bool dirExists(const std::string& path);

}  // namespace ostra::cmd::util
