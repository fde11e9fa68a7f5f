#include "api/internal/base/previous.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "api/internal/base/file.hpp"

namespace central::file {

Status KeepPrevious(const std::string& path, std::string_view text) {
    int err = 0;
    auto old = ReadAll(path, &err);
    if (!old) return err == ENOENT ? Status{} : std::unexpected(old.error());
    if (*old == text) return {};
    struct stat st{};
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string prev = path + ".prev";
    if (auto w = WriteAtomic(prev, *old, mode); !w) return w;
    (void)::chmod(prev.c_str(), mode);
    return {};
}

}  // namespace central::file
