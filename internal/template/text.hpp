#pragma once
// UTF-8 and quoting as Go's unicode/utf8 and strconv do them (invalid bytes decode to
// U+FFFD one byte at a time), shared by the lexer, printf and the escaping builtins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/strconv/quote.hpp"

namespace ostra::tmpl::text {

using strconv::kMaxRune;
using strconv::kRuneError;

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

using strconv::AppendQuote;
using strconv::AppendQuoteRune;
using strconv::CanBackquote;
using strconv::IsDigit;
using strconv::IsLetter;
using strconv::IsPrint;
using strconv::IsSpace;
using strconv::Unquote;
using strconv::UnquoteChar;

}  // namespace ostra::tmpl::text
