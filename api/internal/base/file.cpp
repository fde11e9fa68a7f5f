/*
 * Replaces files, reads them whole and sweeps up abandoned temporaries. WriteAtomic goes through a
 * PendingFile and falls back to rewriting the target only when that cannot be created; a later
 * failure to write or commit is returned as it is.
 */
#include "api/internal/base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "internal/base/file.hpp"

namespace central::file {
namespace {

// Signal 0 only tests for the process; EPERM means that it exists but belongs to someone else.
bool processAlive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// There is no O_CREAT, so the file must exist already, and it keeps its owner and mode.
Result<void> writeInPlace(const std::string& path, std::string_view data) {
    ostra::base::Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return fail(PathError("open", path, errno));
    OSTRA_CHECK(ostra::base::WriteAll(fd.get(), data, path));
    if (::fsync(fd.get()) != 0) return fail(PathError("sync", path, errno));
    return {};
}

}  // namespace

Result<void> WriteAtomic(const std::string& path, std::string_view data, mode_t mode) {
    auto pending = PendingFile::Create(path, mode);
    if (!pending) {
        std::string target = ostra::base::ReplaceTarget(path);
        struct stat st {};
        if (::access(target.c_str(), W_OK) == 0 && ::stat(target.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            return writeInPlace(target, data);
        return std::unexpected(pending.error());
    }
    OSTRA_CHECK(pending->Write(data));
    return pending->Commit();
}

Result<std::string> ReadAll(const std::string& path, bool* notFound, size_t limit) {
    auto data = ostra::base::ReadFile(path, notFound, limit);
    if (!data) return fail(data.error().message());
    return std::move(*data);
}

int RemoveStaleTemporaries(const std::string& dir, int depth) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    std::vector<std::string> subdirs;
    while (auto* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are not followed: a symbolic link counts as neither directory nor regular file, so
        // it is not entered or removed.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0) subdirs.emplace_back(name);
            continue;
        }
        pid_t writer = ostra::base::TemporaryWriter(name);
        if (S_ISREG(st.st_mode) && writer > 0 && !processAlive(writer) &&
            ::unlinkat(::dirfd(d), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    // Subdirectories are visited after closedir, so the recursion holds one directory open at a
    // time.
    for (auto& sub : subdirs) removed += RemoveStaleTemporaries(dir + "/" + sub, depth - 1);
    return removed;
}

}  // namespace central::file
