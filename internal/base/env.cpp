/*
 * Reads a positive decimal number from the environment; unset, empty, zero, negative or trailing
 * text such as "10s" gives the fallback.
 */
#include "internal/base/env.hpp"

#include <cstdlib>

namespace ostra::base {

long EnvPositive(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (*end == '\0' && n > 0) ? n : fallback;
}

}  // namespace ostra::base
