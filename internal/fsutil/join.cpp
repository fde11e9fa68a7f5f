/*
 * Joins two paths and cleans the result; an empty a adds no slash, so b stays relative.
 */
#include "internal/fsutil/fsutil.hpp"

namespace ostra::fsutil {

std::string JoinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return CleanPath(b);
    if (b.empty()) return CleanPath(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return CleanPath(joined);
}

}  // namespace ostra::fsutil
