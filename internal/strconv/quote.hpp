#pragma once
// Quoting as Go's strconv has it: what %q prints and what string literals mean. The
// character classes it depends on come with it (unicode.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::strconv {

inline constexpr char32_t kMaxRune = 0x10FFFF;

// strconv.AppendQuote / AppendQuoteToASCII / AppendQuoteRune(ToASCII).
void AppendQuote(std::string& out, std::string_view s, bool asciiOnly = false);
void AppendQuoteRune(std::string& out, char32_t r, bool asciiOnly = false);
// strconv.Quote.
inline std::string Quote(std::string_view s) {
    std::string out;
    AppendQuote(out, s);
    return out;
}
// strconv.CanBackquote.
bool CanBackquote(std::string_view s);
// strconv.Unquote of a "..." `...` or '...' literal; nullopt on a syntax error.
std::optional<std::string> Unquote(std::string_view literal);
// strconv.UnquoteChar: decodes the first character of s (an escape or a rune) as it appears
// inside a literal quoted with quote, and removes it from s; nullopt on a syntax error.
std::optional<char32_t> UnquoteChar(std::string_view& s, char quote);

}  // namespace ostra::strconv
