#pragma once
// The template language of Go's text/template: parse once, execute many times.

#include <memory>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/template/func.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl {

struct ParsedTree;  // defined by the parser

// What a field of a map that has no such key gives: no value (Go's default), or an error
// (Go's missingkey=error).
enum class MissingKey : unsigned char { Default, Error };

class Template {
public:
    // Parses text as the template called name; the function table must outlive the result.
    // The error text is Go's ("template: NAME:LINE: ...").
    static Result<Template> Parse(std::string_view name, std::string_view text,
                                  const FuncTable& funcs);

    // Executes against data, appending to out; the error text is Go's
    // ("template: NAME:LINE:COL: executing \"NAME\" at <...>: ...").
    Result<void> Execute(std::string& out, const Value& data,
                         MissingKey missing = MissingKey::Default) const;

private:
    std::shared_ptr<const ParsedTree> tree_;
};

// The engine's built-in functions (and, or, not, len, index, slice, print, printf, println,
// eq, ne, lt, le, gt, ge, html, js, urlquery, call) are known to the parser and need not be
// in the table; a table entry of the same name replaces a built-in.

}  // namespace ostra::tmpl
