/*
 * Asks getcwd for the working directory, doubling the buffer while it reports ERANGE; another
 * errno is returned as an error.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {

Result<std::string> CurrentDirectory() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return fail("getwd: " + ErrnoText(errno));
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

}  // namespace ostra::fsutil
