#include "internal/fsutil/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"

namespace ostra::fsutil {
namespace {

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The directory links must stay in, resolved once for a whole walk.
std::string resolvedRoot(const std::string& root) {
    std::string top = realPath(root);
    return top.empty() ? CleanPath(root) : top;
}

// The link rule for path, known to be a link; top is root resolved.
Result<void> linkInside(const std::string& root, const std::string& top, const std::string& path) {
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

class Walk {
public:
    Walk(const std::string& src, const std::string& dst, const WalkPolicy& policy)
        : policy_(policy),
          linkRoot_(policy.linksInside.empty() ? src : policy.linksInside),
          linkTop_(resolvedRoot(linkRoot_)),
          src_(src),
          dst_(dst) {}

    // The entries of the directory src_ into the existing directory dst_. The three paths
    // grow by a name for each entry and shrink back after it: no string per entry.
    Result<void> fill() {
        for (const std::string& name : OSTRA_TRY(ReadDirNames(src_))) {
            const size_t src = src_.size(), dst = dst_.size(), rel = rel_.size();
            src_.append("/").append(name);
            dst_.append("/").append(name);
            rel_.append(rel ? "/" : "").append(name);
            Result<void> done = entry();
            src_.resize(src), dst_.resize(dst), rel_.resize(rel);
            OSTRA_CHECK(done);
        }
        return {};
    }

private:
    static Result<void> makeDirectory(const std::string& path, mode_t mode) {
        if (::mkdir(path.c_str(), mode) == 0) return {};
        if (errno != EEXIST) return fail(PathError("mkdir", path, errno));
        if (!IsDirectory(path)) return fail(PathError("mkdir", path, ENOTDIR));
        return {};
    }

    Result<void> entry() {
        struct stat st {};
        if (::lstat(src_.c_str(), &st) != 0) return fail(PathError("lstat", src_, errno));
        if (S_ISDIR(st.st_mode)) {
            OSTRA_CHECK(makeDirectory(dst_, policy_.directories.apply(st.st_mode)));
            return fill();
        }
        if (S_ISLNK(st.st_mode)) OSTRA_CHECK(linkInside(linkRoot_, linkTop_, src_));
        return file();
    }

    Result<void> file() {
        // Opened once without blocking: a pipe or device is refused before it is read.
        base::RegularFile in = OSTRA_TRY(base::OpenRegular(src_));
        const mode_t mode = policy_.files.apply(in.info.st_mode);
        if (!policy_.transform) return stream(in.fd.get(), src_, dst_, mode);
        if (static_cast<uint64_t>(in.info.st_size) > base::kMaxDocumentSize) {
            // The document read's own refusal, without reading the file.
            if (auto refused = base::ReadFile(src_); !refused)
                return std::unexpected(refused.error());
        }
        std::string content = OSTRA_TRY(base::ReadAll(in.fd.get(), src_));
        OSTRA_CHECK(policy_.transform(rel_, content));
        return WriteFile(dst_, content, mode);
    }

    static Result<void> stream(int in, const std::string& src, const std::string& dst,
                               mode_t mode) {
        base::Fd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
        if (!out) return fail(PathError("open", dst, errno));
        char buf[65536];
        while (true) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(PathError("read", src, errno));
            }
            if (n == 0) break;
            OSTRA_CHECK(
                base::WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)), dst));
        }
        if (out.close() != 0) return fail(PathError("close", dst, errno));
        return {};
    }

    const WalkPolicy& policy_;
    const std::string linkRoot_;
    const std::string linkTop_;
    // The entry at hand: its path in the source, in the copy, and below the root.
    std::string src_, dst_, rel_;
};

// The mode of the directory src, which the walk's root must be.
Result<mode_t> rootMode(const std::string& src) {
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) return fail(PathError("stat", src, errno));
    if (!S_ISDIR(st.st_mode)) return fail(PathError("open", src, ENOTDIR));
    return st.st_mode;
}

}  // namespace

Result<void> CheckLinkInside(const std::string& root, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    return linkInside(root, resolvedRoot(root), path);
}

Result<std::string> ReadFileInTree(const std::string& root, const std::string& path) {
    OSTRA_CHECK(CheckLinkInside(root, path));
    return ReadFile(path);
}

Result<void> WalkTree(const std::string& src, const std::string& dst, const WalkPolicy& policy) {
    mode_t mode = OSTRA_TRY(rootMode(src));
    OSTRA_CHECK(MkdirAll(dst, policy.directories.apply(mode)));
    return Walk(src, dst, policy).fill();
}

Result<std::string> BuildBeside(const std::string& dst,
                                const std::function<Result<void>(const std::string& tmp)>& fill) {
    std::string tmp = OSTRA_TRY(MakeTemporaryTree(dst));
    if (auto filled = fill(tmp); !filled) {
        (void)RemoveAll(tmp);
        std::string text = filled.error().message();
        for (size_t at; (at = text.find(tmp)) != std::string::npos;)
            text.replace(at, tmp.size(), dst);
        return fail(std::move(text));
    }
    return tmp;
}

Result<std::string> WalkBeside(const std::string& src, const std::string& dst,
                               const WalkPolicy& policy) {
    const mode_t mode = policy.directories.apply(OSTRA_TRY(rootMode(src)));
    OSTRA_CHECK(MkdirAll(DirName(dst), mode));
    return BuildBeside(dst, [&](const std::string& tmp) -> Result<void> {
        OSTRA_CHECK(Walk(src, tmp, policy).fill());
        // The root's own bits last, so that a read-only template directory can be filled.
        if (::chmod(tmp.c_str(), mode & ~base::CurrentUmask()) != 0)
            return fail(PathError("chmod", tmp, errno));
        return {};
    });
}

}  // namespace ostra::fsutil
