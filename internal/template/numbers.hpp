#pragma once
// Go's strconv number syntax (base prefixes, underscores, hex floats) for number literals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostra::tmpl {

struct NumberNode;

std::optional<uint64_t> ParseGoUint(std::string_view s);  // strconv.ParseUint(s, 0, 64)
std::optional<int64_t> ParseGoInt(std::string_view s);    // strconv.ParseInt(s, 0, 64)
std::optional<double> ParseGoFloat(std::string_view s);   // strconv.ParseFloat(s, 64)

// Fills a number node from its text as the Go parser does; the error text otherwise.
// kind: 'c' for a character constant, 'x' for a complex constant, 'n' for a number.
std::optional<std::string> FillNumber(NumberNode& n, char kind);

}  // namespace ostra::tmpl
