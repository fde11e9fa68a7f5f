#pragma once
// UTF-8 and Unicode character classes with Go's rules (invalid bytes decode as U+FFFD,
// one byte at a time), for the string functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostra::tmpl::funcs::text {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
    char32_t rune;
    size_t size;  // 0 only for empty input
};

// The first rune of s; an invalid or short sequence gives {U+FFFD, 1}.
Decoded decodeRune(std::string_view s);
// The last rune of s, by the same rules.
Decoded decodeLastRune(std::string_view s);
// Appends r as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void appendRune(std::string& out, char32_t r);

bool isSpace(char32_t r);
bool isUpper(char32_t r);
bool isLower(char32_t r);
bool isTitle(char32_t r);
bool isLetter(char32_t r);
bool isDigit(char32_t r);
bool isNumber(char32_t r);
bool isPunct(char32_t r);
char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);
char32_t toTitle(char32_t r);

// strings.ToUpper / ToLower / Title / TrimSpace.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string title(std::string_view s);
std::string_view trimSpace(std::string_view s);

}  // namespace ostra::tmpl::funcs::text
