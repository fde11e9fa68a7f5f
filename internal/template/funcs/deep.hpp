#pragma once
// Deep comparison and copying that survive cyclic values (a map can hold itself after
// `set`): comparison treats a pair already under comparison as equal, as Go's does;
// copying a cycle is an error instead of endless recursion.

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::funcs {

bool deepEqual(const value::Value& a, const value::Value& b);
Result<value::Value> deepCopy(const value::Value& v);

}  // namespace ostra::tmpl::funcs
