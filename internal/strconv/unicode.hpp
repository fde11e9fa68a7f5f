#pragma once
// Unicode character classes as Go's unicode package (and strconv.IsPrint) has them, from one
// generated table (unicode_tables.inc, the Unicode version of the Go the engine matches).

namespace ostra::strconv {

bool IsPrint(char32_t r);   // strconv.IsPrint / unicode.IsPrint
bool IsLetter(char32_t r);  // unicode.IsLetter (category L)
bool IsDigit(char32_t r);   // unicode.IsDigit (Nd)
bool IsSpace(char32_t r);   // unicode.IsSpace
bool IsUpper(char32_t r);   // unicode.IsUpper (Lu)
bool IsLower(char32_t r);   // unicode.IsLower (Ll)
bool IsTitle(char32_t r);   // unicode.IsTitle (Lt)
bool IsNumber(char32_t r);  // unicode.IsNumber (N)
bool IsPunct(char32_t r);   // unicode.IsPunct (P)

}  // namespace ostra::strconv
