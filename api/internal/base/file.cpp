#include "api/internal/base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <random>
#include <vector>

#include "internal/base/file.hpp"

namespace central::file {
namespace {

std::string resolveTarget(const std::string& path) {
    // Replace what a symlink points at, not the link itself.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (::realpath(path.c_str(), buf) != nullptr) return buf;
    }
    return path;
}

std::string tempNameFor(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    auto slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(salt) +
           "-" + std::to_string(counter.fetch_add(1));
}

// writerOf is the process id in a temporary name made by tempNameFor
// (".<name>.tmp-<pid>-<salt>-<counter>"), 0 when the name is not one.
pid_t writerOf(std::string_view name) {
    auto at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + 5);
    long long pid = 0;
    int numbers = 0;
    bool digit = false;
    for (char c : rest) {
        if (c >= '0' && c <= '9') {
            if (numbers == 0 && pid < INT_MAX) pid = pid * 10 + (c - '0');
            digit = true;
        } else if (c == '-' && digit && numbers < 2) {
            ++numbers;
            digit = false;
        } else {
            return 0;
        }
    }
    if (numbers != 2 || !digit || pid <= 0 || pid >= INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

bool processAlive(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

Result<void> writeFd(int fd, std::string_view data, const std::string& path) {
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

Result<void> writeInPlace(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(PathError("open", path, errno));
    auto st = writeFd(fd, data, path);
    if (st && ::fsync(fd) != 0) st = fail(PathError("sync", path, errno));
    ::close(fd);
    return st;
}

}  // namespace

Result<PendingFile> PendingFile::Create(const std::string& target, mode_t mode) {
    PendingFile f;
    f.target_ = resolveTarget(target);
    struct stat old {};
    bool exists = ::stat(f.target_.c_str(), &old) == 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        f.temp_ = tempNameFor(f.target_);
        f.fd_ = ::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (f.fd_ >= 0 || errno != EEXIST) break;
    }
    if (f.fd_ < 0) {
        int err = errno;
        f.temp_.clear();
        return fail(PathError("open", target, err));
    }
    if (exists) {
        (void)::fchmod(f.fd_, old.st_mode & 07777);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)!::fchown(f.fd_, old.st_uid, old.st_gid);
    }
    return f;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.temp_.clear();
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> PendingFile::Write(std::string_view data) { return writeFd(fd_, data, target_); }

Result<void> PendingFile::Commit() {
    if (::fsync(fd_) != 0) return fail(PathError("sync", target_, errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(PathError("close", target_, errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(PathError("rename", target_, errno));
    temp_.clear();
    // Make the rename itself durable.
    auto slash = target_.rfind('/');
    std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void> WriteAtomic(const std::string& path, std::string_view data, mode_t mode) {
    auto pending = PendingFile::Create(path, mode);
    if (!pending) {
        // A directory the process may not write into, holding a file it may write.
        std::string target = resolveTarget(path);
        if (::access(target.c_str(), W_OK) == 0) {
            int saved = errno;
            (void)saved;
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return writeInPlace(target, data);
        }
        return std::unexpected(pending.error());
    }
    if (auto st = pending->Write(data); !st) return st;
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
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0) subdirs.emplace_back(name);
            continue;
        }
        pid_t writer = writerOf(name);
        if (S_ISREG(st.st_mode) && writer > 0 && !processAlive(writer) &&
            ::unlinkat(::dirfd(d), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    for (auto& sub : subdirs) removed += RemoveStaleTemporaries(dir + "/" + sub, depth - 1);
    return removed;
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(PathError("mkdir", path, ENOTDIR));
    }
    auto slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = MkdirAll(path.substr(0, slash), mode); !parent) return parent;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(PathError("mkdir", path, err));
    }
    return {};
}

}  // namespace central::file
