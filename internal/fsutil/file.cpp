#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/base/fd.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {
namespace {

mode_t currentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("write", path, errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The file a rewrite must replace: the target of a symbolic link, not the link.
std::string resolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    // A dangling link: write where it points.
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    target[n] = '\0';
    if (target[0] == '/') return target;
    return DirName(path) + "/" + target;
}

// A temporary file of WriteFileAtomic: "." + base + ".tmp-" and mkostemp's six characters.
bool isTemporaryOf(std::string_view name, std::string_view base) {
    constexpr std::string_view tag = ".tmp-";
    if (name.size() != 1 + base.size() + tag.size() + 6 || name[0] != '.') return false;
    if (name.substr(1, base.size()) != base || name.substr(1 + base.size(), tag.size()) != tag)
        return false;
    for (char c : name.substr(name.size() - 6)) {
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

Result<void> MkdirAll(const std::string& path, mode_t mode) {
    if (IsDirectory(path)) return {};
    std::string clean = CleanPath(path);
    std::string parent = DirName(clean);
    if (parent != clean) OSTRA_CHECK(MkdirAll(parent, mode));
    if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(PathError("mkdir", clean, errno));
    }
    if (!IsDirectory(clean)) return fail(PathError("mkdir", clean, ENOTDIR));
    return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
    base::Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!f) return fail(PathError("open", path, errno));
    OSTRA_CHECK(writeAll(f.get(), data, path));
    if (f.close() != 0) return fail(PathError("close", path, errno));
    return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode,
                             const DirectoryLock* held) {
    const std::string target = resolveTarget(path);
    const std::string dir = DirName(target);
    // The lock covers the link's directory only: beside a target elsewhere, another
    // project's write may be under way.
    if (held && dir == DirName(path)) removeStaleTemporaries(dir, target);
    // A rename would replace a file its owner made read-only; refuse as writing in place would.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        return fail(PathError("open", path, errno));
    }
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".tmp-XXXXXX";
    base::Fd f(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!f) return fail(PathError("open", tmp, errno));
    auto cleanup = [&](std::string message) {
        ::unlink(tmp.c_str());
        return fail(std::move(message));
    };

    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        if (::fchmod(f.get(), old.st_mode & 07777) != 0)
            return cleanup(PathError("chmod", tmp, errno));
        if (::geteuid() == 0 && ::fchown(f.get(), old.st_uid, old.st_gid) != 0) {
            return cleanup(PathError("chown", tmp, errno));
        }
    } else if (::fchmod(f.get(), newMode & ~currentUmask()) != 0) {
        return cleanup(PathError("chmod", tmp, errno));
    }
    if (auto r = writeAll(f.get(), data, tmp); !r) return cleanup(r.error().message());
    if (::fsync(f.get()) != 0) return cleanup(PathError("sync", tmp, errno));
    if (f.close() != 0) return cleanup(PathError("close", tmp, errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return cleanup(PathError("rename", target, errno));
    base::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
    return {};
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
