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

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kPartialTag = ".partial-";

}  // namespace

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

WalkPolicy copyPolicy(TreeModes modes) {
    WalkPolicy policy;
    if (modes == TreeModes::KeepDirectories) {
        policy.directories = {07777, 0};
        policy.files = {0, 0666};
    } else {
        policy.directories = {0, 0755};
        policy.files = {0, 0644};
    }
    return policy;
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
    const WalkPolicy policy = copyPolicy(modes);
    // An existing target is copied into, and nothing of it removed on failure.
    struct stat st {};
    if (::lstat(dst.c_str(), &st) == 0) return WalkTree(src, dst, policy);
    // A new tree is built under a temporary name beside dst and renamed into place whole, so
    // that neither a failure nor an interrupt leaves a partial tree at dst.
    std::string tmp = OSTRA_TRY(WalkBeside(src, dst, policy));
    if (::rename(tmp.c_str(), dst.c_str()) != 0) {
        int err = errno;
        (void)RemoveAll(tmp);
        return fail(PathError("rename", dst, err));
    }
    return {};
}

Result<void> ReplaceTree(const std::string& src, const std::string& dst, TreeModes modes) {
    return ReplaceTree(src, dst, copyPolicy(modes));
}

Result<void> ReplaceTree(const std::string& src, const std::string& dst, const WalkPolicy& policy) {
    return InstallTree(OSTRA_TRY(WalkBeside(src, dst, policy)), dst);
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
