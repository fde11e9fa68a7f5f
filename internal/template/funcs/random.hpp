#pragma once
// The cryptographic random source the random, UUID and key groups draw from.

#include <cstddef>
#include <cstdint>

namespace ostra::tmpl::funcs {

void RandomFill(void* buf, size_t n);
// Uniform in [0, n); n > 0.
uint64_t RandomBelow(uint64_t n);

}  // namespace ostra::tmpl::funcs
