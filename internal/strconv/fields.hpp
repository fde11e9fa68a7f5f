#pragma once
// Go's strings.Fields, for words read out of other programs' output.

#include <string_view>
#include <vector>

namespace ostra::strconv {

// The words of s between runs of white space as unicode.IsSpace has it; an invalid UTF-8
// byte is part of a word.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace ostra::strconv
