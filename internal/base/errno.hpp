#pragma once
// Error texts of the operating system, spelled as the platform we mirror prints them.

#include <string>
#include <string_view>

namespace ostra::base {

// The text of an errno value in lower case ("no such file or directory").
std::string ErrnoText(int err);

// "op path: reason" as Go's *PathError prints, e.g. "open /x: no such file or directory".
std::string PathError(std::string_view op, std::string_view path, int err);

}  // namespace ostra::base
