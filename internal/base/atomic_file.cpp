/*
 * Replaces a file in one step by filling a temporary file in the same directory and renaming it
 * over the target. WriteFileAtomic runs the whole course: Create follows links, picks a name and
 * settles the mode, Write adds the data, Commit syncs and renames. temp_ carries the state: while
 * it is set the destructor removes that file, and Commit clears it after the rename.
 * TemporaryWriter reads back the process id that TemporaryName put into the name.
 */
#include "internal/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "internal/base/errno.hpp"
#include "internal/base/path.hpp"

namespace ostra::base {
mode_t CurrentUmask() {
    Fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buf[4096];
    ssize_t n = status ? ::read(status.get(), buf, sizeof buf - 1) : -1;
    if (n > 0) {
        buf[n] = '\0';
        // at + 7 steps over the newline and "Umask:"; strtoul skips the blank that follows and
        // reads octal, so "0022" gives 022.
        if (const char* at = std::strstr(buf, "\nUmask:"))
            return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8)) & 0777;
    }
    // umask can only be read by setting it, so the old mask is put back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& name) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("write", name, errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string ReplaceTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    // A dangling link: write where it points.
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    // readlink adds no terminating zero, which is why one byte was kept free.
    target[n] = '\0';
    if (target[0] == '/') return target;
    // A relative link counts from the directory holding it: a/b pointing to ../c gives a/../c.
    return DirName(path) + "/" + target;
}

std::string TemporaryName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(salt) +
           "-" + std::to_string(counter.fetch_add(1));
}

pid_t TemporaryWriter(std::string_view name) {
    size_t at = name.rfind(".tmp-");
    // The last ".tmp-" counts, since the target's own name may contain one.
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0) return 0;
    long long pid = 0;
    int dashes = 0;
    bool digit = false;
    for (char c : name.substr(at + 5)) {
        if (c >= '0' && c <= '9') {
            // Digits stop adding up once pid reaches INT_MAX, so it cannot overflow, and the final
            // check refuses it.
            if (dashes == 0 && pid < INT_MAX) pid = pid * 10 + (c - '0');
            digit = true;
        } else if (c == '-' && digit && dashes < 2) {
            ++dashes;
            digit = false;
        } else {
            return 0;
        }
    }
    // Three numbers are required: ".x.tmp-12-7-0" gives 12, ".x.tmp-12-7" gives 0.
    if (dashes != 2 || !digit || pid <= 0 || pid >= INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

Result<PendingFile> PendingFile::Create(const std::string& path, mode_t newMode) {
    PendingFile f;
    f.path_ = path;
    f.target_ = ReplaceTarget(path);
    // Private until the mode is set: whoever opened it in between could read what follows.
    for (int attempt = 0; attempt < 8; ++attempt) {
        f.temp_ = TemporaryName(f.target_);
        f.fd_ = Fd(::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // Only a name already taken is worth another try, with the next counter value.
        if (f.fd_ || errno != EEXIST) break;
    }
    if (!f.fd_) {
        int err = errno;
        // No file was created, so the destructor must have nothing to unlink.
        f.temp_.clear();
        return fail(PathError("open", path, err));
    }
    struct stat old {};
    if (::stat(f.target_.c_str(), &old) != 0) {
        // fchmod ignores the umask, so it is taken off by hand: 0666 under 022 becomes 0644.
        if (::fchmod(f.fd_.get(), newMode & 07777 & ~CurrentUmask()) != 0)
            return fail(PathError("chmod", path, errno));
        return f;
    }
    if (::fchmod(f.fd_.get(), old.st_mode & 07777) != 0)
        return fail(PathError("chmod", path, errno));
    // Only root can give a file away (and must); anyone else keeps the owner it may set.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(f.fd_.get(), old.st_uid, old.st_gid) != 0 && ::geteuid() == 0)
        return fail(PathError("chown", path, errno));
    return f;
}

// exchange leaves other.temp_ empty for certain, so the moved-from object does not delete the
// file.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::move(other.fd_)) {}

PendingFile::~PendingFile() {
    fd_ = Fd();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> PendingFile::Write(std::string_view data) { return WriteAll(fd_.get(), data, path_); }

Result<void> PendingFile::Commit() {
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd_.get()) != 0) return fail(PathError("sync", path_, errno));
    if (fd_.close() != 0) return fail(PathError("close", path_, errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(PathError("rename", target_, errno));
    temp_.clear();
    // The rename itself is durable only once the directory is.
    Fd dir(::open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already replaced by now, so a failure here is not reported.
    if (dir) (void)::fsync(dir.get());
    return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode) {
    auto pending = OSTRA_TRY(PendingFile::Create(path, newMode));
    OSTRA_CHECK(pending.Write(data));
    return pending.Commit();
}

}  // namespace ostra::base
