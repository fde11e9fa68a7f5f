/*
 * Runs a function on a new thread whose stack is mapped here, and waits for it. Run maps the
 * stack, turns its lowest page into a guard, starts runJob and joins it; the Job on the caller's
 * stack carries the function in and an exception out. Because of the join, both the Job and the
 * mapping outlive the thread.
 */
#include "internal/bigstack/bigstack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>

namespace ostra::bigstack {
namespace {

struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
};

void* runJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        (*job->fn)();
    } catch (...) {
        // An exception leaving a thread's start function would end the process, so it is carried
        // back to Run.
        job->error = std::current_exception();
    }
    return nullptr;
}

// The mapping, released on every path.
struct Mapping {
    void* base = MAP_FAILED;
    size_t bytes = 0;
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, bytes);
    }
};

}  // namespace

bool Run(const std::function<void()>& fn, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288. The guard page comes
    // out of this size.
    bytes = (bytes + page - 1) / page * page;
    Mapping stack;
    stack.bytes = bytes;
    stack.base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack.base == MAP_FAILED) return false;
    // Without its guard page an overflow would write into whatever lies below.
    if (mprotect(stack.base, page, PROT_NONE) != 0) return false;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ready = pthread_attr_setstack(&attr, stack.base, bytes) == 0;
    Job job{&fn, nullptr};
    pthread_t thread;
    bool started = ready && pthread_create(&thread, &attr, runJob, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace ostra::bigstack
