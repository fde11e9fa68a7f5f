#pragma once
// How a signal reads in a child's outcome ("signal: killed"), one text for both programs.

#include <string>

namespace ostra::base {

// Go's name of the signal on Linux ("killed", "terminated", "hangup"); "signal 34" beyond its
// table. Not the C library's strsignal: that one follows the locale and is not thread-safe.
std::string SignalText(int sig);

}  // namespace ostra::base
