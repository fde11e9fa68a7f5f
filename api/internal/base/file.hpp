#pragma once
// Atomic file replacement: the new content goes to a temporary file beside the target,
// is flushed to disk and renamed over the target, so readers (and dnsmasq) only ever see
// the old or the new file, never half of one.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "api/internal/base/error.hpp"

namespace central::file {

// PendingFile is a temporary file beside its target; Commit renames it over the target,
// destruction without Commit removes it. An existing target's permission bits (and owner,
// where the process may set it) carry over; a new target gets `mode` less the umask.
class PendingFile {
public:
    static Result<PendingFile> Create(const std::string& target, mode_t mode);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    Result<void> Write(std::string_view data);
    // Commit flushes, closes and renames; afterwards the object is inert.
    Result<void> Commit();
    const std::string& Target() const { return target_; }
    // TempPath is the temporary file's name, for a program that must read it before Commit.
    const std::string& TempPath() const { return temp_; }

private:
    PendingFile() = default;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

// WriteAtomic replaces the file at path with data. When the directory does not let the
// process create files (a root-owned /etc holding a file the service user may write), it
// falls back to rewriting the file in place.
Result<void> WriteAtomic(const std::string& path, std::string_view data, mode_t mode);

// The largest file the server reads whole (its configuration, the dnsmasq file it keeps).
inline constexpr size_t kMaxFileSize = size_t{16} << 20;

// ReadAll reads a whole regular file of at most limit bytes without blocking on a FIFO or
// a device (the base's bounded read); errors name the file ("open <path>: <reason>",
// "read <path>: not a regular file"), and notFound tells a missing file apart.
Result<std::string> ReadAll(const std::string& path, bool* notFound = nullptr,
                            size_t limit = kMaxFileSize);

// RemoveStaleTemporaries removes from dir (and, to depth levels below it, its
// subdirectories) the temporary files left by writes whose process is gone, such as a
// server killed in the middle of a write. Returns how many it removed.
int RemoveStaleTemporaries(const std::string& dir, int depth = 0);

// MkdirAll creates a directory with missing parents.
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace central::file
