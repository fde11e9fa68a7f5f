/*
 * Resolves paths by their text alone, so ".." after a symbolic link drops the link's name; the
 * other two functions finish through CleanPath.
 */
#include "internal/base/path.hpp"

#include <vector>

namespace ostra::base {

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A leading ".." stays in a relative path and is dropped at the root: "a/../../b"
            // gives "../b", "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    if (out.empty()) return ".";
    return out;
}

std::string DirName(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Keeping the slash makes "/x" give "/", not "."; "a/b/" gives "a/b".
    return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view a, std::string_view b) {
    // Without this return, an empty a would turn "b" into the rooted "/b".
    if (a.empty()) return CleanPath(b);
    if (b.empty()) return CleanPath(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return CleanPath(joined);
}

}  // namespace ostra::base
