#include "internal/base/errno.hpp"

#include <cstring>

namespace ostra::base {

std::string ErrnoText(int err) {
    char buf[256];
    // The GNU strerror_r: thread-safe, and it returns the text rather than filling buf.
    std::string text = ::strerror_r(err, buf, sizeof buf);
    // "No such file" becomes "no such file"; an acronym ("ENOTSUP"-style "RPC ...") stays.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

std::string PathError(std::string_view op, std::string_view path, int err) {
    std::string out(op);
    out += ' ';
    out += path;
    out += ": ";
    out += ErrnoText(err);
    return out;
}

}  // namespace ostra::base
