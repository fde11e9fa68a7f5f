#pragma once
// Replacing a file so that readers only ever see the old or the new content: a temporary
// file beside the target, flushed to disk and renamed over it.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/file.hpp"
#include "internal/error/error.hpp"

namespace ostra::base {

// A temporary file beside its target; Commit renames it over the target, and going away
// without Commit removes it. A symbolic link stays a link: what it points at is replaced.
// An existing target's permission bits carry over, and its owner where the process may set
// it (root must); a new target gets newMode less the umask. Errors name the path given.
class PendingFile {
public:
    static Result<PendingFile> Create(const std::string& path, mode_t newMode);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    Result<void> Write(std::string_view data);
    // Flushes, closes and renames, then flushes the directory; afterwards the object is inert.
    Result<void> Commit();
    // The file that Commit replaces, links followed.
    const std::string& Target() const { return target_; }
    // The temporary file, for a program that must read it before Commit.
    const std::string& TempPath() const { return temp_; }

private:
    PendingFile() = default;
    std::string path_;
    std::string target_;
    std::string temp_;
    Fd fd_;
};

// The process's umask, read where the kernel shows it: setting it to learn it would, for that
// moment, give files that other threads create the wrong mode.
mode_t CurrentUmask();

// Writes all of data to fd, again after an interruption; errors read "write <name>: ...".
Result<void> WriteAll(int fd, std::string_view data, const std::string& name);

// Replaces path's content with data through a PendingFile.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode);

// A fresh name for a temporary file beside target: "." + its name + ".tmp-" + the writer's
// process id, a per-process salt and a counter, so that a leftover tells whose it was.
std::string TemporaryName(const std::string& target);

// The writer's process id in a name TemporaryName made, 0 when name is not one.
pid_t TemporaryWriter(std::string_view name);

// The file a rewrite of path replaces: what a symbolic link points at (dangling or not).
std::string ReplaceTarget(const std::string& path);

}  // namespace ostra::base
