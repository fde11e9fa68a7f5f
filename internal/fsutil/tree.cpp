#include "internal/fsutil/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {
namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the outcome; the destructor then has nothing to do.
    int release() {
        int r = ::close(fd);
        fd = -1;
        return r;
    }
};

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

mode_t currentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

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
    Descriptor in{::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) return fail(PathError("open", src, errno));
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return fail(PathError("stat", src, errno));
    if (S_ISDIR(st.st_mode)) return fail(PathError("read", src, EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(src + ": not a regular file");
    Descriptor out{::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (out.fd < 0) return fail(PathError("open", dst, errno));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("read", src, errno));
        }
        if (n == 0) break;
        OSTRA_CHECK(writeAll(out.fd, buf, static_cast<size_t>(n), dst));
    }
    if (out.release() != 0) return fail(PathError("close", dst, errno));
    return {};
}

// The walk of fetch: every path examined without following links (the root excepted),
// directories made with their source's bits before their entries are copied.
Result<void> copyKeepingDirectories(const std::string& src, const std::string& dst, bool root) {
    struct stat st{};
    int r = root ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st);
    if (r != 0) return fail(PathError(root ? "stat" : "lstat", src, errno));
    if (!S_ISDIR(st.st_mode)) {
        OSTRA_CHECK(MkdirAll(DirName(dst), 0755));
        return copyFile(src, dst, 0666);
    }
    OSTRA_CHECK(MkdirAll(dst, st.st_mode & 07777));
    for (const std::string& name : OSTRA_TRY(ReadDirNames(src))) {
        OSTRA_CHECK(copyKeepingDirectories(join(src, name), join(dst, name), false));
    }
    return {};
}

// The copy of add: a directory's entries are read before it is made.
Result<void> copyFixed(const std::string& src, const std::string& dst) {
    std::vector<std::string> names = OSTRA_TRY(ReadDirNames(src));
    OSTRA_CHECK(MkdirAll(dst, 0755));
    for (const std::string& name : names) {
        std::string from = join(src, name), to = join(dst, name);
        struct stat st{};
        if (::lstat(from.c_str(), &st) != 0) return fail(PathError("lstat", from, errno));
        if (S_ISDIR(st.st_mode)) {
            OSTRA_CHECK(copyFixed(from, to));
        } else {
            OSTRA_CHECK(copyFile(from, to, 0644));
        }
    }
    return {};
}

}  // namespace

Result<void> RemoveAll(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(PathError("lstat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : OSTRA_TRY(ReadDirNames(path))) OSTRA_CHECK(RemoveAll(join(path, name)));
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(PathError("unlinkat", path, errno));
        return {};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(PathError("unlinkat", path, errno));
    return {};
}

Result<void> CopyTree(const std::string& src, const std::string& dst, TreeModes modes) {
    auto copyInto = [&](const std::string& target) {
        return modes == TreeModes::KeepDirectories ? copyKeepingDirectories(src, target, true)
                                                   : copyFixed(src, target);
    };
    struct stat st{};
    // An existing target is copied into, and nothing of it removed on failure.
    if (::lstat(dst.c_str(), &st) == 0) return copyInto(dst);
    struct stat from{};
    if (::stat(src.c_str(), &from) != 0 || !S_ISDIR(from.st_mode)) {
        Result<void> copied = copyInto(dst);
        if (!copied) (void)RemoveAll(dst);
        return copied;
    }
    // A new tree is built under a temporary name beside dst and renamed into place whole, so
    // that neither a failure nor an interrupt leaves a partial tree at dst.
    mode_t rootMode = modes == TreeModes::KeepDirectories ? (from.st_mode & 07777) : 0755;
    std::string parent = DirName(dst);
    OSTRA_CHECK(MkdirAll(parent, rootMode));
    size_t slash = dst.rfind('/');
    std::string tmp = parent + "/." + (slash == std::string::npos ? dst : dst.substr(slash + 1)) + ".partial-XXXXXX";
    if (!::mkdtemp(tmp.data())) return fail(PathError("mkdir", dst, errno));
    auto undo = [&](const std::string& message) {
        (void)RemoveAll(tmp);
        // Name the target as the operator knows it, not its temporary name.
        std::string text = message;
        for (size_t at; (at = text.find(tmp)) != std::string::npos;) text.replace(at, tmp.size(), dst);
        return fail(std::move(text));
    };
    if (auto copied = copyInto(tmp); !copied) return undo(copied.error().message());
    // The root's own bits last, so that a read-only template directory can still be filled.
    if (::chmod(tmp.c_str(), rootMode & ~currentUmask()) != 0) return undo(PathError("chmod", tmp, errno));
    if (::rename(tmp.c_str(), dst.c_str()) != 0) return undo(PathError("rename", dst, errno));
    return {};
}

Result<ScratchDir> ScratchDir::Make(std::string pattern) {
    if (!::mkdtemp(pattern.data())) return fail(PathError("mkdir", pattern, errno));
    return ScratchDir(std::move(pattern));
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) (void)RemoveAll(path_);
}

}  // namespace ostra::fsutil
