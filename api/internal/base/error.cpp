#include "api/internal/base/error.hpp"

#include <cctype>
#include <cstring>

namespace central {

std::string errnoText(int err) {
    char buf[256];
    std::string text = strerror_r(err, buf, sizeof buf);
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
    return Error{std::string(op) + " " + std::string(path) + ": " + errnoText(err)};
}

}  // namespace central
