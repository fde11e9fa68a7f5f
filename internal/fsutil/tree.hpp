#pragma once
// Copying a directory tree, in the two ways the application commands copy templates.

#include <string>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::fsutil {

enum class TreeModes {
    // Directories keep the source's permission bits, files get 0666; symbolic links below
    // the root are read through.
    KeepDirectories,
    // Directories 0755, files 0644, whatever the source's bits; links read through.
    Fixed,
};

// Entry names of dir (links followed to it), in byte order, "." and ".." left out.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// Removes path and everything below it, links not followed; a missing path is no error.
Result<void> RemoveAll(const std::string& path);

// A private (0700) directory made under a fresh name, removed with everything in it when the
// object goes: a scratch copy of what may hold secrets.
class ScratchDir {
public:
    // pattern ends in "XXXXXX", as mkdtemp wants it.
    static Result<ScratchDir> Make(std::string pattern);
    ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();
    const std::string& Path() const { return path_; }

private:
    explicit ScratchDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Copies the tree under src to dst, entries in name order, stopping at the first failure.
// The file-creation mask applies to every mode. Only regular files are copied (a link is
// read through to one); a device, pipe or socket fails the copy. Every write and close is
// checked. A dst that did not exist is built under a temporary name beside it and renamed
// into place when complete, so neither a failure nor an interrupt leaves a half-copied tree
// at dst; an existing dst is copied into and left as it is on failure.
Result<void> CopyTree(const std::string& src, const std::string& dst, TreeModes modes);

}  // namespace ostra::fsutil
