#include "internal/external/context.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace ostra::external {

namespace {

// One lock for the whole tree: contention is nil (one command at a time) and it removes any
// question of lock order between parent and child.
std::mutex& treeMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::atomic<int> deferDepth{0};
std::atomic<bool> interrupted{false};

}  // namespace

Context::Context() = default;

Context::Context(Context& parent) {
    std::lock_guard lock(treeMutex());
    parent_ = &parent;
    parent.children_.push_back(this);
}

Context::Context(Context& parent, Clock::duration timeout) {
    std::lock_guard lock(treeMutex());
    parent_ = &parent;
    parent.children_.push_back(this);
    deadline_ = Clock::now() + timeout;
}

Context::~Context() {
    std::lock_guard lock(treeMutex());
    if (parent_) std::erase(parent_->children_, this);
    for (Context* child : children_) child->parent_ = nullptr;
}

void Context::Cancel() {
    std::lock_guard lock(treeMutex());
    cancelLocked();
}

void Context::cancelLocked() {
    cancelled_ = true;
    for (const Run* run : runs_) {
        ::kill(-run->pgid_, SIGKILL);
        if (run->wakeFd_ >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(run->wakeFd_, &one, sizeof one);
        }
    }
    for (Context* child : children_) child->cancelLocked();
}

bool Context::cancelledLocked() const { return cancelled_ || (root_ && interrupted.load()); }

bool Context::doneLocked() const {
    for (const Context* c = this; c; c = c->parent_) {
        if (c->cancelledLocked()) return true;
        if (c->deadline_ && Clock::now() >= *c->deadline_) return true;
    }
    return false;
}

bool Context::Done() const {
    std::lock_guard lock(treeMutex());
    return doneLocked();
}

std::string Context::Err() const {
    std::lock_guard lock(treeMutex());
    // An explicit cancel is reported as such even when a deadline has passed since.
    for (const Context* c = this; c; c = c->parent_)
        if (c->cancelledLocked()) return "context canceled";
    for (const Context* c = this; c; c = c->parent_)
        if (c->deadline_ && Clock::now() >= *c->deadline_) return "context deadline exceeded";
    return {};
}

std::optional<Context::Clock::time_point> Context::deadlineLocked() const {
    std::optional<Clock::time_point> best;
    for (const Context* c = this; c; c = c->parent_)
        if (c->deadline_ && (!best || *c->deadline_ < *best)) best = c->deadline_;
    return best;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
    std::lock_guard lock(treeMutex());
    return deadlineLocked();
}

namespace {

// The running children's process groups, readable from a signal handler (which can take
// no lock). More children than slots at once do not occur: commands run one at a time.
constexpr size_t kGroupSlots = 64;
std::atomic<pid_t> runningGroups[kGroupSlots];

void publishGroup(pid_t pgid) {
    for (auto& slot : runningGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pgid)) return;
    }
}

void withdrawGroup(pid_t pgid) {
    for (auto& slot : runningGroups) {
        pid_t mine = pgid;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

// Holds the termination signals back while a child is started and published, so the handler
// never runs between the two and misses it.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
        ::pthread_sigmask(SIG_BLOCK, &held, &old_);
    }
    ~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

void KillRunningGroupsForSignal() {
    for (auto& slot : runningGroups) {
        pid_t pgid = slot.load();
        if (pgid > 0) ::kill(-pgid, SIGKILL);
    }
}

size_t Context::RunCount() const {
    std::lock_guard lock(treeMutex());
    return runs_.size();
}

bool Context::Run::Start(const std::function<pid_t()>& spawn) {
    TerminationSignalsHeld held;
    std::lock_guard lock(treeMutex());
    for (const Context* c = &ctx_; c; c = c->parent_)
        if (c->cancelledLocked()) return false;
    pgid_ = spawn();
    if (pgid_ > 0) {
        ctx_.runs_.push_back(this);
        publishGroup(pgid_);
    }
    return true;
}

void Context::Run::withdraw() {
    std::lock_guard lock(treeMutex());
    if (std::erase(ctx_.runs_, this)) withdrawGroup(pgid_);
}

int Context::Run::Reap() {
    // Withdrawn first: once reaped, the group id may be reused by someone else's process.
    withdraw();
    int status = 0;
    if (pgid_ > 0 && !reaped_) {
        while (::waitpid(pgid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status;
}

Context::Run::~Run() {
    withdraw();
    if (pgid_ > 0 && !reaped_) {
        // Left by an exception: the child must not run on unwatched.
        ::kill(-pgid_, SIGKILL);
        Reap();
    }
}

Context& RootContext() {
    static Context* root = [] {
        auto* c = new Context;
        c->root_ = true;
        return c;
    }();
    return *root;
}

DeferInterrupts::DeferInterrupts() { deferDepth.fetch_add(1); }
DeferInterrupts::~DeferInterrupts() { deferDepth.fetch_sub(1); }

bool DeferInterruptForSignal() {
    if (deferDepth.load() == 0) return false;
    return !interrupted.exchange(true);
}

bool Interrupted() { return interrupted.load(); }

}  // namespace ostra::external
