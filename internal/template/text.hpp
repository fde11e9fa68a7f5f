#pragma once
// The UTF-8 and quoting the lexer, printf and the escaping builtins use: Go's unicode/utf8
// and strconv, from the shared port.

#include "internal/strconv/quote.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::tmpl::text {

using strconv::kMaxRune;
using strconv::kRuneError;
using strconv::Rune;

using strconv::AppendRune;
using strconv::DecodeLastRune;
using strconv::DecodeRune;
using strconv::RuneCount;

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
