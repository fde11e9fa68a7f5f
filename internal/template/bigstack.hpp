#pragma once
// Runs deeply recursive work (template recursion, absurd nesting) in segments: every so many
// levels the recursion continues on a fresh thread with its own lazily committed stack, so
// that Go's depth limits become errors, not stack overflows. Keeping each segment small also
// lets AddressSanitizer clean up after an exception unwinds it.

#include <cstddef>
#include <functional>

namespace ostra::tmpl {

inline constexpr size_t kSegmentStackBytes = size_t{256} << 20;

// Runs fn on a stack of the given size and waits; an exception fn throws is rethrown here.
// Returns false, without running fn, when no such thread can be made.
bool RunOnBigStack(const std::function<void()>& fn, size_t bytes = kSegmentStackBytes);

}  // namespace ostra::tmpl
