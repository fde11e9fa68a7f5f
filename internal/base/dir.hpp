#pragma once
// Creating directories.

#include <sys/types.h>

#include <string>

#include "internal/error/error.hpp"

namespace ostra::base {

// Creates path and its missing parents with mode (umask applies); a path that is there as
// something else than a directory reads "mkdir <path>: not a directory".
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace ostra::base
