/*
 * Wraps the base's text for a failed operation on a path in an Error value.
 */
#include "api/internal/base/error.hpp"

#include "internal/base/errno.hpp"

namespace central {

std::string errnoText(int err) { return ostra::base::ErrnoText(err); }

Error pathError(std::string_view op, std::string_view path, int err) {
    return Error{ostra::base::PathError(op, path, err)};
}

}  // namespace central
