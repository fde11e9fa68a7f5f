#pragma once
// File-system helpers shared by the commands: Go-style path cleaning and error texts,
// atomic replacement of a user's file, and the lock held across a read-modify-write.

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <string_view>
#include <utility>

#include "internal/base/dir.hpp"
#include "internal/base/errno.hpp"
#include "internal/base/fd.hpp"
#include "internal/base/file.hpp"
#include "internal/base/path.hpp"
#include "internal/error/error.hpp"

namespace ostra::fsutil {

// The error texts, the bounded document read, path cleaning and making directories are the
// base's, shared with the server.
using base::CleanPath;
using base::DirName;
using base::JoinPath;
using base::ErrnoText;
using base::kMaxDocumentSize;
using base::MkdirAll;
using base::PathError;
using base::ReadAll;
using base::ReadFile;

Result<std::string> CurrentDirectory();

bool Exists(const std::string& path);  // anything, links followed
bool IsDirectory(const std::string& path);

class DirectoryLock;

// Replaces path's content atomically: a temporary file beside the real target (a symbolic
// link stays a link), the old permission bits (and owner, for root) kept, a new file
// created with newMode (umask applies), data synced before the rename and the directory
// after. On failure the old file is untouched and the temporary file removed. A caller
// holding the DirectoryLock of path's directory passes it: no other write of path can
// then be under way, so the temporary files of earlier writes of it that were killed
// midway are removed too.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode,
                             const DirectoryLock* held = nullptr);

// Writes a new file with mode (umask applies), failing if it cannot be written whole.
Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Exclusive advisory lock on a directory, held for the object's life. Serialises the
// read-modify-write cycles of the documents in that directory across processes.
class DirectoryLock {
public:
    static Result<DirectoryLock> Acquire(const std::string& dir);
    DirectoryLock(DirectoryLock&&) noexcept = default;
    DirectoryLock& operator=(DirectoryLock&&) = delete;

private:
    explicit DirectoryLock(base::Fd fd) : fd_(std::move(fd)) {}
    base::Fd fd_;  // closing it releases the lock
};

}  // namespace ostra::fsutil
