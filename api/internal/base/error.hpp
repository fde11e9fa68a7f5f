#pragma once
// The server's errors are the shared error values (internal/error) with the base's errno
// texts, named here once so that the server's namespace reads like the CLI's.
#include "internal/base/errno.hpp"
#include "internal/error/error.hpp"

namespace central {

using ostra::Error;
using ostra::fail;
using ostra::failWrap;
using ostra::Result;
using ostra::wrap;
using ostra::base::ErrnoText;
using ostra::base::PathError;

// The child runner's spelling of ErrnoText.
inline std::string errnoText(int err) { return ErrnoText(err); }

}  // namespace central
