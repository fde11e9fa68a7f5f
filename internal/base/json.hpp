#pragma once
// JSON string encoding as Go's encoders write it, for both programs' JSON output.

#include <string>
#include <string_view>

namespace ostra::base {

// What is escaped beyond `"`, `\` and control characters (\n \r \t, others \u00XX); invalid
// UTF-8 always becomes \ufffd, one per bad byte.
struct JSONEscape {
    bool html = false;            // < > & as \u003c \u003e \u0026 (encoding/json's default)
    bool lineSeparators = false;  // U+2028 and U+2029, which end a JavaScript string literal
};

// Appends s as a quoted JSON string.
void AppendJSONString(std::string& out, std::string_view s, JSONEscape escape);

}  // namespace ostra::base
