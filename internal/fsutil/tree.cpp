#include "internal/fsutil/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/base/fd.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {
namespace {

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

mode_t currentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kPartialTag = ".partial-";

}  // namespace

Result<void> CheckLinkInside(const std::string& root, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::string top = realPath(root);
    if (top.empty()) top = CleanPath(root);
    std::string target = realPath(path);
    if (target.empty()) {
        // A dangling link: judged by where it points (opening it fails later anyway).
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) return fail(PathError("readlink", path, errno));
        std::string to(buf, static_cast<size_t>(n));
        std::string dir = realPath(DirName(path));
        target =
            CleanPath(to.starts_with('/') ? to : (dir.empty() ? DirName(path) : dir) + "/" + to);
    }
    bool inside = top == "/" || (target.size() > top.size() && target.starts_with(top) &&
                                 target[top.size()] == '/');
    if (!inside) return fail(path + ": symbolic link to " + target + " leads outside " + root);
    return {};
}

Result<std::string> ReadFileInTree(const std::string& root, const std::string& path) {
    OSTRA_CHECK(CheckLinkInside(root, path));
    return ReadFile(path);
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fail(PathError("open", dir, errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return fail(PathError("readdirent", dir, err));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

Result<void> writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("write", path, errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

// Streams src (links followed) into dst, created or truncated with mode.
Result<void> copyFile(const std::string& src, const std::string& dst, mode_t mode) {
    // Non-blocking, so that a pipe in the tree cannot stall the copy before it is refused.
    base::Fd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in) return fail(PathError("open", src, errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(PathError("stat", src, errno));
    if (S_ISDIR(st.st_mode)) return fail(PathError("read", src, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(src + ": not a regular file");
    base::Fd out(::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out) return fail(PathError("open", dst, errno));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("read", src, errno));
        }
        if (n == 0) break;
        OSTRA_CHECK(writeAll(out.get(), buf, static_cast<size_t>(n), dst));
    }
    if (out.close() != 0) return fail(PathError("close", dst, errno));
    return {};
}

// The walk of fetch: every path examined without following links (the root excepted),
// directories made with their source's bits before their entries are copied.
Result<void> copyKeepingDirectories(const std::string& top, const std::string& src,
                                    const std::string& dst) {
    const bool root = src == top;
    struct stat st {};
    int r = root ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st);
    if (r != 0) return fail(PathError(root ? "stat" : "lstat", src, errno));
    if (!S_ISDIR(st.st_mode)) {
        if (!root) OSTRA_CHECK(CheckLinkInside(top, src));
        OSTRA_CHECK(MkdirAll(DirName(dst), 0755));
        return copyFile(src, dst, 0666);
    }
    OSTRA_CHECK(MkdirAll(dst, st.st_mode & 07777));
    for (const std::string& name : OSTRA_TRY(ReadDirNames(src))) {
        OSTRA_CHECK(copyKeepingDirectories(top, join(src, name), join(dst, name)));
    }
    return {};
}

// The copy of add: a directory's entries are read before it is made.
Result<void> copyFixed(const std::string& top, const std::string& src, const std::string& dst) {
    std::vector<std::string> names = OSTRA_TRY(ReadDirNames(src));
    OSTRA_CHECK(MkdirAll(dst, 0755));
    for (const std::string& name : names) {
        std::string from = join(src, name), to = join(dst, name);
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return fail(PathError("lstat", from, errno));
        if (S_ISDIR(st.st_mode)) {
            OSTRA_CHECK(copyFixed(top, from, to));
        } else {
            OSTRA_CHECK(CheckLinkInside(top, from));
            OSTRA_CHECK(copyFile(from, to, 0644));
        }
    }
    return {};
}

Result<void> copyInto(const std::string& src, const std::string& dst, TreeModes modes) {
    return modes == TreeModes::KeepDirectories ? copyKeepingDirectories(src, src, dst)
                                               : copyFixed(src, src, dst);
}

// The complete copy of the directory src under a temporary name beside dst, which it returns.
Result<std::string> copyBeside(const std::string& src, const std::string& dst, TreeModes modes,
                               const struct stat& from) {
    mode_t rootMode = modes == TreeModes::KeepDirectories ? (from.st_mode & 07777) : 0755;
    OSTRA_CHECK(MkdirAll(DirName(dst), rootMode));
    std::string tmp = OSTRA_TRY(MakeTemporaryTree(dst));
    auto undo = [&](const std::string& message) -> Result<std::string> {
        (void)RemoveAll(tmp);
        // Name the target as the operator knows it, not its temporary name.
        std::string text = message;
        for (size_t at; (at = text.find(tmp)) != std::string::npos;)
            text.replace(at, tmp.size(), dst);
        return fail(std::move(text));
    };
    if (auto copied = copyInto(src, tmp, modes); !copied) return undo(copied.error().message());
    // The root's own bits last, so that a read-only template directory can still be filled.
    if (::chmod(tmp.c_str(), rootMode & ~currentUmask()) != 0)
        return undo(PathError("chmod", tmp, errno));
    return tmp;
}

}  // namespace

Result<void> RemoveAll(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(PathError("lstat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : OSTRA_TRY(ReadDirNames(path)))
            OSTRA_CHECK(RemoveAll(join(path, name)));
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
            return fail(PathError("unlinkat", path, errno));
        return {};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(PathError("unlinkat", path, errno));
    return {};
}

Result<void> CopyTree(const std::string& src, const std::string& dst, TreeModes modes) {
    struct stat st {};
    // An existing target is copied into, and nothing of it removed on failure.
    if (::lstat(dst.c_str(), &st) == 0) return copyInto(src, dst, modes);
    struct stat from {};
    if (::stat(src.c_str(), &from) != 0 || !S_ISDIR(from.st_mode)) {
        Result<void> copied = copyInto(src, dst, modes);
        if (!copied) (void)RemoveAll(dst);
        return copied;
    }
    // A new tree is built under a temporary name beside dst and renamed into place whole, so
    // that neither a failure nor an interrupt leaves a partial tree at dst.
    std::string tmp = OSTRA_TRY(copyBeside(src, dst, modes, from));
    if (::rename(tmp.c_str(), dst.c_str()) != 0) {
        int err = errno;
        (void)RemoveAll(tmp);
        return fail(PathError("rename", dst, err));
    }
    return {};
}

Result<void> ReplaceTree(const std::string& src, const std::string& dst, TreeModes modes) {
    struct stat from {};
    if (::stat(src.c_str(), &from) != 0) return fail(PathError("stat", src, errno));
    if (!S_ISDIR(from.st_mode)) return fail(PathError("open", src, ENOTDIR));
    return InstallTree(OSTRA_TRY(copyBeside(src, dst, modes, from)), dst);
}

Result<std::string> MakeTemporaryTree(const std::string& path) {
    std::string tmp = DirName(path) + "/." + baseName(path) + std::string(kPartialTag) +
                      std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(tmp.data())) return fail(PathError("mkdir", path, errno));
    return tmp;
}

Result<void> InstallTree(const std::string& tmp, const std::string& path) {
    // One step where the file system allows it: the old tree and the new change places.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        // The new tree is in place; old leftovers go with the next run's clean-up if not now.
        (void)RemoveAll(tmp);
        return {};
    }
    int err = errno;
    if (err == ENOENT) {
        // Nothing there yet.
        if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
        err = errno;
    } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        // No exchange here: the old tree aside (onto an empty directory), the new one in.
        auto aside = MakeTemporaryTree(path);
        if (aside && ::rename(path.c_str(), aside->c_str()) == 0) {
            if (::rename(tmp.c_str(), path.c_str()) == 0) {
                (void)RemoveAll(*aside);
                return {};
            }
            err = errno;
            (void)::rename(aside->c_str(), path.c_str());
        } else {
            err = aside ? errno : EIO;
        }
        if (aside) (void)RemoveAll(*aside);
    }
    (void)RemoveAll(tmp);
    return fail(PathError("rename", path, err));
}

namespace {

// ".<base>.partial-<pid>-XXXXXX" (or the older ".<base>.partial-XXXXXX"): the writer's pid,
// 0 for the older form; -1 for any other name.
long partialOwner(std::string_view name) {
    size_t tag = name.rfind(kPartialTag);
    if (name.size() < 2 || name[0] != '.' || tag == std::string_view::npos || tag < 2) return -1;
    std::string_view rest = name.substr(tag + kPartialTag.size());
    long pid = 0;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        std::string_view digits = rest.substr(0, dash);
        if (digits.empty() || digits.size() > 9) return -1;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
            pid = pid * 10 + (c - '0');
        }
        rest.remove_prefix(dash + 1);
    }
    if (rest.size() != 6) return -1;
    for (char c : rest)
        if (!std::isalnum(static_cast<unsigned char>(c))) return -1;
    return pid;
}

std::string exeOf(const std::string& proc) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Whether the writer of a temporary tree may still be at work on it. Pids are soon reused, so
// a live process counts only if it runs this program (or cannot be looked at).
bool writerRunning(long pid) {
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::string other = exeOf("/proc/" + std::to_string(pid));
    return other.empty() || other == exeOf("/proc/self");
}

}  // namespace

void RemoveStaleTrees(const std::string& dir) {
    auto names = ReadDirNames(dir);
    if (!names) return;
    for (const std::string& name : *names) {
        long pid = partialOwner(name);
        if (pid < 0) continue;
        // A writer that is still running keeps its tree (under the lock there is none).
        if (writerRunning(pid)) continue;
        std::string path = join(dir, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) (void)RemoveAll(path);
    }
}

Result<ScratchDir> ScratchDir::Make(std::string pattern) {
    if (!::mkdtemp(pattern.data())) return fail(PathError("mkdir", pattern, errno));
    return ScratchDir(std::move(pattern));
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) (void)RemoveAll(path_);
}

}  // namespace ostra::fsutil
