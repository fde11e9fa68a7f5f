/*
 * Creates a directory path from the top down: MkdirAll returns at once for a directory that
 * exists, and otherwise calls itself for the parent before making the last component.
 */
#include "internal/base/dir.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "internal/base/errno.hpp"
#include "internal/base/path.hpp"

namespace ostra::base {
namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> MkdirAll(const std::string& path, mode_t mode) {
    if (isDirectory(path)) return {};
    std::string clean = CleanPath(path);
    std::string parent = DirName(clean);
    // A path that is its own parent, such as the root, ends the recursion.
    if (parent != clean) OSTRA_CHECK(MkdirAll(parent, mode));
    // Another process may have created it meanwhile; the check below tells a directory from
    // anything else.
    if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(PathError("mkdir", clean, errno));
    }
    if (!isDirectory(clean)) return fail(PathError("mkdir", clean, ENOTDIR));
    return {};
}

}  // namespace ostra::base
