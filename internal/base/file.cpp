/*
 * Opens a path without blocking, checks what was opened, and reads it whole into a string under a
 * size limit. ReadFile chains the steps: OpenRegular judges the open descriptor rather than the
 * path, so the file cannot be swapped between check and read, and ReadAll then loops to the end of
 * the file. The limit is tested twice, on the size fstat gave and on the bytes that really arrive.
 */
#include "internal/base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "internal/base/errno.hpp"
#include "internal/base/text.hpp"

namespace ostra::base {
namespace {

std::string tooLarge(const std::string& name, size_t limit) {
    return "read " + name + ": file too large (the limit is " + SizeText(limit) + ")";
}

}  // namespace

Result<RegularFile> OpenRegular(const std::string& path, bool* notFound) {
    if (notFound) *notFound = false;
    // Non-blocking, so that opening a FIFO with no writer returns at once; a regular file
    // reads the same either way.
    RegularFile f{Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))};
    if (!f.fd) {
        if (notFound) *notFound = errno == ENOENT;
        return fail(PathError("open", path, errno));
    }
    if (::fstat(f.fd.get(), &f.info) != 0) return fail(PathError("stat", path, errno));
    // Opening a directory with O_RDONLY succeeds, so the error a read would give is reported here.
    if (S_ISDIR(f.info.st_mode)) return fail(PathError("read", path, EISDIR));
    if (!S_ISREG(f.info.st_mode)) return fail("read " + path + ": not a regular file");
    return f;
}

Result<std::string> ReadFile(const std::string& path, bool* notFound, size_t limit) {
    RegularFile f = OSTRA_TRY(OpenRegular(path, notFound));
    if (static_cast<uint64_t>(f.info.st_size) > limit) return fail(tooLarge(path, limit));
    return ReadAll(f.fd.get(), path, limit);
}

Result<std::string> ReadAll(int fd, const std::string& name, size_t limit) {
    std::string data;
    struct stat st {};
    // The size only serves to reserve room: a pipe has none, and files under /proc may report 0
    // yet hold data.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
    }
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(PathError("read", name, errno));
        }
        if (n == 0) break;
        // A file that grows while it is read stops at the limit all the same.
        if (static_cast<size_t>(n) > limit - data.size()) return fail(tooLarge(name, limit));
        // The check above keeps data.size() at or below limit, so limit - data.size() cannot wrap
        // around.
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

}  // namespace ostra::base
