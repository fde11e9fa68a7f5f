#pragma once
// Cancellation and deadlines for child-process runs.
//
// Contexts form a tree: cancelling one cancels its descendants, and a child's deadline is
// never later than its parent's. Cancel() kills, before it returns, the process group of
// every child process running under the context or a descendant. The interrupt handler does
// not go through contexts: it kills every running group (KillRunningGroupsForSignal).

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostra::external {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    // A background context: never cancelled unless Cancel() is called, no deadline.
    Context();
    // A child of parent; it must not outlive parent.
    explicit Context(Context& parent);
    // A child of parent that also ends once timeout has passed.
    Context(Context& parent, Clock::duration timeout);
    ~Context();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Safe from any thread. Idempotent.
    void Cancel();

    // Cancelled, or the deadline (own or an ancestor's) has passed.
    bool Done() const;
    // Empty while not done; else "context canceled" or "context deadline exceeded".
    std::string Err() const;
    // The earliest deadline of this context and its ancestors.
    std::optional<Clock::time_point> Deadline() const;

    class Run;
    // The children running under this context (not under its descendants).
    size_t RunCount() const;

private:
    void cancelLocked();
    bool cancelledLocked() const;
    bool doneLocked() const;
    std::optional<Clock::time_point> deadlineLocked() const;

    friend Context& RootContext();

    Context* parent_ = nullptr;
    std::vector<Context*> children_;
    std::vector<const Run*> runs_;
    std::optional<Clock::time_point> deadline_;
    bool cancelled_ = false;
    bool root_ = false;  // also cancelled by a deferred interrupt
};

// One child process run under a context, for the runner: from Start until the child is
// reaped, Cancel() and the interrupt handler find its process group (the child leads its own
// group). However the run is left, an exception included, the destructor withdraws it and
// kills and reaps a child not reaped yet, so no stale entry and no orphan outlive the run.
class Context::Run {
public:
    // wakeFd wakes the run's wait loop once Cancel() has killed the group; it must outlive
    // the Run.
    Run(Context& ctx, int wakeFd) : ctx_(ctx), wakeFd_(wakeFd) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Calls spawn (which returns the child's pid, or -1) with the tree locked and registers
    // the child, so a concurrent Cancel() either comes first (spawn is not called, false is
    // returned) or finds the child and kills it: no window in which a child escapes.
    bool Start(const std::function<pid_t()>& spawn);
    // The child's pid and process group; -1 before a successful Start.
    pid_t Pid() const { return pgid_; }
    // Withdraws the child and waits for it to end; its wait status.
    int Reap();

private:
    friend class Context;
    void withdraw();

    Context& ctx_;
    int wakeFd_;
    pid_t pgid_ = -1;
    bool reaped_ = false;
};

// The process-wide root context. It is never destroyed, so runs may use it until the very
// end of the process.
Context& RootContext();

// Kills the process group of every child running under any context. Async-signal-safe:
// for a SIGINT/SIGTERM/SIGHUP handler that then ends the process.
void KillRunningGroupsForSignal();

// SIGINT, SIGTERM and SIGHUP end the process at once. While a DeferInterrupts lives, the first one
// instead kills the running children and cancels the root context, so that the command can
// undo what it did (under a context of its own) before it ends with status 1; a second one
// ends the process at once.
class DeferInterrupts {
public:
    DeferInterrupts();
    ~DeferInterrupts();
    DeferInterrupts(const DeferInterrupts&) = delete;
    DeferInterrupts& operator=(const DeferInterrupts&) = delete;
};

// For the signal handler, async-signal-safe: records the interrupt and says whether it is
// deferred (the handler returns) or not (the handler ends the process).
bool DeferInterruptForSignal();
// A deferred interrupt has arrived: the process must end with status 1.
bool Interrupted();

}  // namespace ostra::external
