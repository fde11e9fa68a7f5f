#include "api/internal/base/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "internal/base/text.hpp"

namespace central::log {

void Print(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    if (message.ends_with('\n')) message.remove_suffix(1);
    // Texts from outside (a peer's reason phrase, a schematic id, a file's contents) end
    // up here: no line break may forge a line, no escape sequence reach a terminal.
    std::string line = stamp;
    line += ostra::base::ReplaceControls(message, ostra::base::Layout::Replace);
    line += '\n';
    // One write per line, so lines of concurrent requests never interleave.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void Fatal(std::string_view message) {
    Print(message);
    std::_Exit(1);
}

}  // namespace central::log
