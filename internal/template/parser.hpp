#pragma once
// The parser of Go's text/template (parse.go), building a ParsedTree.

#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/template/func.hpp"
#include "internal/template/tree.hpp"

namespace ostra::tmpl {

// Parses text as the template called name, with the functions of funcs and the builtins.
// Nesting deeper than kMaxParseDepth is an error rather than a stack overflow.
Result<void> ParseInto(ParsedTree& out, std::string_view name, std::string_view text,
                       const FuncTable& funcs);

inline constexpr int kMaxParseDepth = 100000;

}  // namespace ostra::tmpl
