#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/base/atomic_file.hpp"
#include "internal/base/fd.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {
namespace {

// A temporary file of a rewrite of the file named base: the base's names, and those of
// mkostemp's six characters that earlier versions left.
bool isTemporaryOf(std::string_view name, std::string_view base) {
    constexpr std::string_view tag = ".tmp-";
    if (name.size() <= 1 + base.size() + tag.size() || name[0] != '.') return false;
    if (name.substr(1, base.size()) != base || name.substr(1 + base.size(), tag.size()) != tag)
        return false;
    if (base::TemporaryWriter(name) > 0) return true;
    std::string_view suffix = name.substr(1 + base.size() + tag.size());
    if (suffix.size() != 6) return false;
    for (char c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Removes the temporary files that interrupted rewrites of target left in dir.
void removeStaleTemporaries(const std::string& dir, const std::string& target) {
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (auto* e = ::readdir(d)) {
        struct stat st {};
        if (!isTemporaryOf(e->d_name, base)) continue;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

}  // namespace

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
    base::Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!f) return fail(PathError("open", path, errno));
    OSTRA_CHECK(base::WriteAll(f.get(), data, path));
    if (f.close() != 0) return fail(PathError("close", path, errno));
    return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode,
                             const DirectoryLock* held) {
    const std::string target = base::ReplaceTarget(path);
    // The lock covers the link's directory only: beside a target elsewhere, another
    // project's write may be under way.
    if (held && DirName(target) == DirName(path)) removeStaleTemporaries(DirName(target), target);
    // A rename would replace a file its owner made read-only; refuse as writing in place would.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        return fail(PathError("open", path, errno));
    }
    return base::WriteFileAtomic(path, data, newMode);
}

Result<DirectoryLock> DirectoryLock::Acquire(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(PathError("open", dir, errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return fail(PathError("lock", dir, errno));
    }
    return DirectoryLock(std::move(fd));
}

}  // namespace ostra::fsutil
