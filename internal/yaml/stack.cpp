#include "internal/yaml/stack.hpp"

#include <pthread.h>

namespace ostra::yaml::detail {
namespace {

// Depth 10000 needs a few MiB normally and several times that under sanitizers; the pages
// are only reserved until used.
constexpr size_t kStackSize = size_t{512} << 20;

void* trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

void RunWithLargeStack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, kStackSize) == 0) {
            started = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
        }
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        fn();
        return;
    }
    pthread_join(thread, nullptr);
}

}  // namespace ostra::yaml::detail
