#pragma once
// UTF-8 as Go's unicode/utf8 reads it: an invalid or short sequence, a surrogate or an
// overlong form decodes as U+FFFD one byte at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostra::strconv {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
    char32_t rune;
    size_t width;  // 0 only for empty input
};

// The rune at the start of s (utf8.DecodeRuneInString).
Rune DecodeRune(std::string_view s);
// The rune that ends s (utf8.DecodeLastRuneInString).
Rune DecodeLastRune(std::string_view s);
// Appends r as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void AppendRune(std::string& out, char32_t r);
// The number of runes in s, an invalid byte counting as one (utf8.RuneCountInString).
size_t RuneCount(std::string_view s);

}  // namespace ostra::strconv
