#pragma once
// base64.StdEncoding: the standard alphabet, padded.

#include <string>
#include <string_view>

#include "internal/error/error.hpp"

namespace ostra::strconv {

// EncodeToString: no line breaks.
std::string Base64Encode(std::string_view in);
// DecodeString: line breaks skipped; errors read as Go's ("illegal base64 data at input byte N").
Result<std::string> Base64Decode(std::string_view in);

}  // namespace ostra::strconv
