#pragma once
// Whole trees: copied or replaced so that no half tree is ever seen, removed, listed, and the
// temporary trees killed runs leave.

#include <string>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/fsutil/walk.hpp"

namespace ostra::fsutil {

// The two ways the application commands copy templates, as walk policies.
enum class TreeModes {
    // Directories keep the source's permission bits, files get 0666.
    KeepDirectories,
    // Directories 0755, files 0644, whatever the source's bits.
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

// Copies the directory src to dst by WalkTree, with the modes' rules. A dst that did
// not exist is built under a temporary name beside it and renamed into place when complete,
// so neither a failure nor an interrupt leaves a half-copied tree at dst; an existing dst is
// copied into and left as it is on failure.
Result<void> CopyTree(const std::string& src, const std::string& dst, TreeModes modes);

// Walks src beside dst (WalkBeside), and only once that copy is complete puts it in dst's
// place in one step (the old tree, if any, is removed after): a failure or a kill leaves the
// old tree or the new one at dst, never a part of either.
Result<void> ReplaceTree(const std::string& src, const std::string& dst, TreeModes modes);
Result<void> ReplaceTree(const std::string& src, const std::string& dst, const WalkPolicy& policy);

// A new empty directory beside path for building its next content in:
// ".<base>.partial-<pid>-XXXXXX", mode 0700 (the caller sets the final bits).
Result<std::string> MakeTemporaryTree(const std::string& path);
// Puts the complete tree tmp (from MakeTemporaryTree) in path's place in one step and then
// removes the old tree; tmp is gone afterwards, also on failure.
Result<void> InstallTree(const std::string& tmp, const std::string& path);

// Removes from dir the temporary trees that killed runs left (".<name>.partial-*", of a
// process that is gone). The caller holds the lock that serialises the writers of dir.
void RemoveStaleTrees(const std::string& dir);

}  // namespace ostra::fsutil
