#pragma once
// Standard padded base64 and base32, shared by the groups that emit them (random bytes,
// PEM blocks, encrypted text).

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/strconv/base64.hpp"

namespace ostra::tmpl::funcs {

using strconv::Base64Decode;
using strconv::Base64Encode;
std::string Base32Encode(std::string_view in);
Result<std::string> Base32Decode(std::string_view in);

// Largest text a function builds; past it the function fails instead of exhausting memory.
inline constexpr size_t kMaxResultBytes = size_t(64) << 20;

}  // namespace ostra::tmpl::funcs
