#pragma once
// Go's case mapping and the strings functions built on it, for the string functions. UTF-8
// and the character classes come from strconv.

#include <string>
#include <string_view>

namespace ostra::tmpl::funcs::text {

// Case mapping of one rune (unicode.ToUpper, ToLower, ToTitle).
char32_t toUpper(char32_t r);
char32_t toLower(char32_t r);
char32_t toTitle(char32_t r);

// strings.ToUpper / ToLower / Title / TrimSpace.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string title(std::string_view s);
std::string_view trimSpace(std::string_view s);

}  // namespace ostra::tmpl::funcs::text
