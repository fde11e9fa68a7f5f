#include "api/internal/base/previous.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/internal/base/file.hpp"

namespace central::file {
namespace {

// Gives the file about to be replaced the name prev as well: no copy, and nothing to flush, since
// its bytes are on disk already. The file at path is renamed over right after, so the two names
// never share a file that is later written in place.
bool linkAsPrevious(const std::string& path, const std::string& prev) {
    // Named like every temporary file, so that one left by a killed server is removed at start.
    std::string temp = ostra::base::TemporaryName(prev);
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    if (::rename(temp.c_str(), prev.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

Result<void> KeepPrevious(const std::string& path, std::string_view text) {
    return KeepPrevious(path, text, path + ".prev");
}

Result<void> KeepPrevious(const std::string& path, std::string_view text, const std::string& prev) {
    bool missing = false;
    auto old = ReadAll(path, &missing);
    if (!old) return missing ? Result<void>{} : std::unexpected(old.error());
    if (*old == text) return {};
    if (linkAsPrevious(path, prev)) return {};
    // A directory the server may not create names in (/etc): copy into the kept file.
    struct stat st {};
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (auto w = WriteAtomic(prev, *old, mode); !w) return w;
    (void)::chmod(prev.c_str(), mode);
    return {};
}

}  // namespace central::file
