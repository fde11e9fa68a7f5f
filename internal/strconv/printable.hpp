#pragma once
// Text from outside (a tool's output, a peer's words) made safe for the operator's terminal.

#include <string>
#include <string_view>

namespace ostra::strconv {

// Replaces every control character except line breaks, carriage returns and tabs with '?',
// in place from offset from on: escape sequences and binary bytes cannot reach a terminal.
void ReplaceControlCharacters(std::string& text, size_t from = 0);

inline std::string Printable(std::string_view text) {
    std::string out(text);
    ReplaceControlCharacters(out);
    return out;
}

}  // namespace ostra::strconv
