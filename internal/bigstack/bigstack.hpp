#pragma once
// Deeply recursive work (Go's nesting limits in the template engine and the YAML reader)
// runs on a stack of its own, so that the limits become errors, not stack overflows.
// The stack is mapped with MAP_NORESERVE: only the pages the recursion touches are committed.

#include <cstddef>
#include <functional>

namespace ostra::bigstack {

inline constexpr size_t kDefaultBytes = size_t{256} << 20;

// Runs fn on a fresh thread with a stack of the given size (a guard page at its low end)
// and waits for it; an exception fn throws is rethrown here. Returns false, without running
// fn, when no such stack or thread can be made: the caller reports that, fn never runs on
// the caller's stack instead.
[[nodiscard]] bool Run(const std::function<void()>& fn, size_t bytes = kDefaultBytes);

}  // namespace ostra::bigstack
