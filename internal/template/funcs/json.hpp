#pragma once
// JSON decoding as Go's decoder does it into interface {}: objects map[string]interface {},
// arrays []interface {}, numbers float64, and Go's syntax error texts.

#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::funcs {

// Fails with Go's syntax error. A number beyond float64 decodes as nil and its error goes
// to rangeError (the first one only), since Go reports it only after decoding the rest.
Result<value::Value> decodeJson(std::string_view in, std::string& rangeError);

}  // namespace ostra::tmpl::funcs
