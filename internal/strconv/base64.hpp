#pragma once
// base64.StdEncoding.EncodeToString: the standard alphabet, padded, no line breaks.

#include <string>
#include <string_view>

namespace ostra::strconv {

std::string Base64Encode(std::string_view in);

}  // namespace ostra::strconv
