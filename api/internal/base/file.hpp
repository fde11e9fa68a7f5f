#pragma once
// The server's files: the base's atomic replacement, with a fallback for a directory the
// service may not create files in, the sweep of temporaries a killed server left, and the
// bounded read at the server's own limit.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "api/internal/base/error.hpp"
#include "internal/base/atomic_file.hpp"
#include "internal/base/dir.hpp"

namespace central::file {

using ostra::base::MkdirAll;
using ostra::base::PendingFile;

// Replaces the file at path with data, so that readers (and dnsmasq) only ever see the old
// or the new file. When the directory does not let the process create files (a root-owned
// /etc holding a file the service user may write), the file is rewritten in place instead.
Result<void> WriteAtomic(const std::string& path, std::string_view data, mode_t mode);

// The largest file the server reads whole (its configuration, the dnsmasq file it keeps).
inline constexpr size_t kMaxFileSize = size_t{16} << 20;

// A whole regular file of at most limit bytes, read without blocking on a FIFO or a device
// (the base's bounded read); errors name the file ("open <path>: <reason>", "read <path>:
// not a regular file"), and notFound tells a missing file apart.
Result<std::string> ReadAll(const std::string& path, bool* notFound = nullptr,
                            size_t limit = kMaxFileSize);

// Removes from dir (and, to depth levels below it, its subdirectories) the temporary files
// of writes whose process is gone, such as a server killed in the middle of one. Returns
// how many it removed.
int RemoveStaleTemporaries(const std::string& dir, int depth = 0);

}  // namespace central::file
