#pragma once
// Application names become path components, namespace names and dot-path keys.

#include <string_view>

#include "internal/error/error.hpp"

namespace ostra::apps {

// Accepts a name that is one path component and cannot act as an option or a dot path:
// not empty, not "." or "..", no "/", "\", ".", "[", "]", white space or control
// character, and no leading "-". The error reads `invalid app name "x": <reason>`.
Result<void> ValidateAppName(std::string_view name);

}  // namespace ostra::apps
