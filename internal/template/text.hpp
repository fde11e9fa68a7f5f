#pragma once
// UTF-8 and quoting as Go's unicode/utf8 and strconv do them (invalid bytes decode to
// U+FFFD one byte at a time), shared by the lexer, printf and the escaping builtins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostra::tmpl::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
    char32_t rune;
    size_t width;  // 0 only for empty input
};

// The rune at the start of s; an invalid sequence gives {U+FFFD, 1}.
Decoded DecodeRune(std::string_view s);
// The rune that ends s (utf8.DecodeLastRuneInString).
Decoded DecodeLastRune(std::string_view s);
// Appends r as UTF-8; invalid runes (surrogates, > U+10FFFF) become U+FFFD.
void AppendRune(std::string& out, char32_t r);
size_t RuneCount(std::string_view s);

bool IsPrint(char32_t r);      // strconv.IsPrint / unicode.IsPrint
bool IsLetter(char32_t r);     // unicode.IsLetter
bool IsDigit(char32_t r);      // unicode.IsDigit

// strconv.AppendQuote / AppendQuoteToASCII / AppendQuoteRune(ToASCII).
void AppendQuote(std::string& out, std::string_view s, bool asciiOnly = false);
void AppendQuoteRune(std::string& out, char32_t r, bool asciiOnly = false);
// strconv.CanBackquote.
bool CanBackquote(std::string_view s);
// strconv.Unquote of a "..." `...` or '...' literal; nullopt on a syntax error.
std::optional<std::string> Unquote(std::string_view literal);
// strconv.UnquoteChar: decodes the first character of s (an escape or a rune) as it appears
// inside a literal quoted with quote, and removes it from s; nullopt on a syntax error.
std::optional<char32_t> UnquoteChar(std::string_view& s, char quote);
// unicode.IsSpace, for the test whether a text is blank.
bool IsSpace(char32_t r);

}  // namespace ostra::tmpl::text
