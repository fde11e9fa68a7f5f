#pragma once
// JSON string encoding is the base's, shared with the server.

#include "internal/base/json.hpp"

namespace ostra::strconv {

using base::AppendJSONString;
using base::JSONEscape;

}  // namespace ostra::strconv
