/*
 * Maps a stack, runs a callable on a new thread that uses it, and waits, so the call looks
 * synchronous to the caller, exceptions included.
 */
#include "internal/template/bigstack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>

namespace ostra::tmpl {

namespace {

struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
};

// An exception that escapes a thread's start function ends the process, so it is parked in the Job
// for RunOnBigStack to rethrow.
void* runJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        (*job->fn)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

bool RunOnBigStack(const std::function<void()>& fn, size_t bytes) {
    // MAP_NORESERVE: only the pages the recursion touches are ever committed.
    void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mprotect(stack, page, PROT_NONE);  // guard page at the low end
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, bytes);
    Job job{&fn, nullptr};
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, runJob, &job) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    // The join above must come first: the thread lives on this mapping and writes to job in this
    // frame.
    munmap(stack, bytes);
    if (!started) return false;
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace ostra::tmpl
