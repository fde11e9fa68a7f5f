#pragma once
// Runs deeply recursive work (template recursion, absurd nesting) on a thread with a large,
// lazily committed stack, so that Go's depth limits become errors, not stack overflows.

#include <cstddef>
#include <functional>

namespace ostra::tmpl {

inline constexpr size_t kBigStackBytes = size_t{4} << 30;

// Runs fn on a stack of the given size and waits; an exception fn throws is rethrown here.
// Returns false, without running fn, when no such thread can be made.
bool RunOnBigStack(const std::function<void()>& fn, size_t bytes = kBigStackBytes);

}  // namespace ostra::tmpl
