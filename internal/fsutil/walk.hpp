#pragma once
// The one walk of a directory tree into a copy of it, used by every command that copies or
// renders a template tree; what differs between them is a policy value.

#include <sys/types.h>

#include <functional>
#include <string>

#include "internal/error/error.hpp"

namespace ostra::fsutil {

// A copy's permission bits from its source's mode: (source & keep) | add. The file-creation
// mask applies afterwards, as it does to every mode the walk sets.
struct ModeRule {
    mode_t keep = 0;
    mode_t add = 0;
    mode_t apply(mode_t source) const { return (source & keep) | add; }
};

struct WalkPolicy {
    ModeRule directories;
    // From the mode of the file read: for a symbolic link, its target's (its own bits say
    // nothing).
    ModeRule files;
    // Every symbolic link below the root must lead inside this directory (CheckLinkInside's
    // rule and text); empty: the walked root.
    std::string linksInside;
    // When set, every file is read whole (at most kMaxDocumentSize, as any document) and
    // handed over with its path below the root ("dir/name.yaml") to be changed in place; an
    // error ends the walk. Without it, files are streamed byte for byte.
    std::function<Result<void>(const std::string& rel, std::string& content)> transform;
};

// The link rule of every walk of a template tree: path, an entry below root, may be a
// symbolic link only to something inside root (resolved to the end), so that a tree cannot
// pull any file the operator can read into what it is copied or rendered to. Fails with
// "<path>: symbolic link to <target> leads outside <root>"; anything else passes.
Result<void> CheckLinkInside(const std::string& root, const std::string& path);
// ReadFile of an entry below root, after CheckLinkInside.
Result<std::string> ReadFileInTree(const std::string& root, const std::string& path);

// Walks the directory src (itself possibly a link) into dst: the root first, then each
// directory's entries in byte order of their names, each directory made before its entries
// are written. Below the root a link is never followed as a directory: it is read through,
// under the link rule, to a regular file; a link to a directory fails ("read <path>: is a
// directory"), and so does a device, pipe or socket ("read <path>: not a regular file")
// before a byte of it is read. At most two descriptors are open at any time, and a tree's
// depth is bounded by the longest path the system opens. dst is made if missing; an existing
// one, and directories in it, are filled as they are. The first failure ends the walk and
// what was written stays: a tree that must appear whole is walked beside its place
// (WalkBeside, or ReplaceTree and CopyTree, which also put it there).
Result<void> WalkTree(const std::string& src, const std::string& dst, const WalkPolicy& policy);

// A new tree for dst built by fill in a temporary directory beside it (MakeTemporaryTree,
// 0700), returned complete for InstallTree or a rename. On failure the temporary tree is
// removed and the error names dst, as the operator knows it, instead of it.
Result<std::string> BuildBeside(const std::string& dst,
                                const std::function<Result<void>(const std::string& tmp)>& fill);

// WalkTree of src into a tree built beside dst (BuildBeside), its root given the directory
// rule's bits last.
Result<std::string> WalkBeside(const std::string& src, const std::string& dst,
                               const WalkPolicy& policy);

}  // namespace ostra::fsutil
