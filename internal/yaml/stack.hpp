#pragma once
// Deep documents recurse deeply in the decoder and encoder; such work runs on a thread with a
// large stack instead of risking the caller's (8 MiB on the main thread, less elsewhere).

#include <functional>

namespace ostra::yaml::detail {

// Runs fn on a helper thread with a large stack and waits for it; runs it inline when no
// thread can be made.
void RunWithLargeStack(const std::function<void()>& fn);

}  // namespace ostra::yaml::detail
