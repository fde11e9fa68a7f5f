#include "internal/external/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "internal/base/errno.hpp"
#include "internal/base/fd.hpp"
#include "internal/base/signal.hpp"
#include "internal/base/text.hpp"
#include "internal/external/spawn.hpp"

namespace ostra::external {

using detail::ChildPipes;
using detail::SpawnSetup;

namespace {

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + base::SignalText(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "unknown wait status " + std::to_string(status);
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes to a pipe whose reader may have gone: SIGPIPE is held back on this thread for the
// duration of the run, and the one a failed write raises is consumed afterwards, so only
// the write fails.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigset_t pending;
        ::sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (raised_ && !wasPending_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec zero{0, 0};
            while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void raised() { raised_ = true; }

private:
    sigset_t old_;
    bool wasPending_ = false;
    bool raised_ = false;
};

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by design
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the child has ended, without reaping it: while it is a zombie its process group
// id cannot be reused, so killing the group stays safe until we reap.
bool hasExited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

int msUntil(Context::Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Context::Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

std::string LookPath(std::string_view name) {
    auto executable = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::eaccess(path.c_str(), X_OK) == 0;
    };
    auto absolute = [](std::string path) {
        if (!path.empty() && path[0] == '/') return path;
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        std::string dir = cwd;
        if (path.starts_with("./")) path.erase(0, 2);
        return dir == "/" ? "/" + path : dir + "/" + path;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return executable(path) ? absolute(path) : std::string();
    }
    const char* pathEnv = ::getenv("PATH");
    std::string_view dirs = pathEnv ? pathEnv : "";
    for (;;) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
        if (executable(candidate)) return absolute(candidate);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

namespace {

// Writes all of data to fd (ours: standard output or error); false when it cannot take it.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Where the bytes of one of the child's output pipes go: kept (whole up to kMaxOutput, or
// only the last kErrorTail bytes), shown on one of our descriptors as they come, or both.
struct Sink {
    std::string* kept = nullptr;
    bool tailOnly = false;
    int showFd = -1;
    uint64_t dropped = 0;
    bool overflow = false;

    // Takes what the pipe has, at most 1 MiB at a time so that a writer that never pauses
    // cannot keep the caller from its deadline; false once the writer has gone, on a hard
    // error, or when the kept text would pass kMaxOutput (overflow is then set).
    bool drain(int fd, SigpipeGuard* sigpipe) {
        char buf[65536];
        for (int reads = 0; reads < 16; ++reads) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            if (!take(std::string_view(buf, static_cast<size_t>(n)), sigpipe)) return false;
        }
        return true;
    }

    bool take(std::string_view chunk, SigpipeGuard* sigpipe) {
        if (showFd >= 0) {
            std::string clean = base::ReplaceControls(chunk, base::Layout::Keep);
            if (!writeAll(showFd, clean)) {
                // Nobody reads our output any more: the child's goes nowhere from now on.
                if (errno == EPIPE && sigpipe) sigpipe->raised();
                showFd = -1;
            }
        }
        if (!kept) return true;
        if (!tailOnly) {
            if (chunk.size() > kMaxOutput - kept->size()) {
                overflow = true;
                std::string().swap(*kept);
                return false;
            }
            kept->append(chunk);
            return true;
        }
        kept->append(chunk);
        if (kept->size() > 2 * kErrorTail) trim();
        return true;
    }

    void trim() {
        if (kept->size() <= kErrorTail) return;
        size_t cut = kept->size() - kErrorTail;
        kept->erase(0, cut);
        dropped += cut;
    }

    // The kept standard error as messages show it.
    void finishTail() {
        trim();
        *kept = base::ReplaceControls(*kept, base::Layout::Keep);
        if (dropped) kept->insert(0, "(" + std::to_string(dropped) + " bytes dropped) ");
    }
};

// Feeds the input to the child and passes its output to the sinks until it has ended and its
// output pipes are closed; kills its group once the deadline passes, once its output is too
// large, once it has exited and kExitGrace has passed with the pipes still held, or when wakeFd
// says a cancel has killed it already, and then stops waiting for escaped descendants.
void pump(pid_t pid, ChildPipes& pipes, int wakeFd, std::string_view input,
          std::optional<Context::Clock::time_point> deadline, SigpipeGuard* sigpipe, Sink& out,
          Sink& err) {
    base::Fd pidfd(pidfdOpen(pid));
    for (base::Fd* fd : {&pipes.in, &pipes.out, &pipes.err})
        if (*fd) setNonBlocking(fd->get());

    size_t written = 0;
    bool exited = false;
    bool stopping = false;
    std::optional<Context::Clock::time_point> graceEnd;
    auto stop = [&] {
        ::kill(-pid, SIGKILL);
        stopping = true;
    };
    for (;;) {
        if (exited && (stopping || (!pipes.out && !pipes.err))) {
            if (pipes.out) out.drain(pipes.out.get(), sigpipe);
            if (pipes.err) err.drain(pipes.err.get(), sigpipe);
            return;
        }
        if (exited) {
            pipes.in.reset();  // nobody left to read it
            if (!graceEnd) graceEnd = Context::Clock::now() + kExitGrace;
        }

        int timeout = -1;
        if (!stopping) {
            for (const auto& until : {deadline, graceEnd}) {
                if (!until) continue;
                int ms = msUntil(*until);
                if (timeout < 0 || ms < timeout) timeout = ms;
            }
        }
        if (timeout == 0) {
            stop();
            continue;
        }
        if (!pidfd && !exited) timeout = (timeout < 0 || timeout > 10) ? 10 : timeout;

        pollfd fds[5];
        int n = 0, iOut = -1, iErr = -1, iIn = -1, iPid = -1, iWake;
        if (pipes.out) iOut = n, fds[n++] = {pipes.out.get(), POLLIN, 0};
        if (pipes.err) iErr = n, fds[n++] = {pipes.err.get(), POLLIN, 0};
        if (pipes.in) iIn = n, fds[n++] = {pipes.in.get(), POLLOUT, 0};
        if (pidfd && !exited) iPid = n, fds[n++] = {pidfd.get(), POLLIN, 0};
        iWake = n, fds[n++] = {wakeFd, POLLIN, 0};

        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0 && errno != EINTR) stop();
        if (ready <= 0) {
            if (!pidfd && !exited) exited = hasExited(pid);
            continue;
        }
        if (iOut >= 0 && fds[iOut].revents && !out.drain(pipes.out.get(), sigpipe)) {
            pipes.out.reset();
            if (out.overflow) stop();
        }
        if (iErr >= 0 && fds[iErr].revents && !err.drain(pipes.err.get(), sigpipe))
            pipes.err.reset();
        if (iIn >= 0 && fds[iIn].revents) {
            std::string_view rest = input.substr(written);
            ssize_t w = ::write(pipes.in.get(), rest.data(), rest.size());
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 && errno == EPIPE) sigpipe->raised();
            // A reader that stopped early is its own business, as with any pipe.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                pipes.in.reset();
        }
        if (iPid >= 0 && fds[iPid].revents) exited = true;
        if (!pidfd && !exited) exited = hasExited(pid);
        if (fds[iWake].revents) {
            uint64_t count;
            [[maybe_unused]] auto r = ::read(wakeFd, &count, sizeof count);
            stopping = true;  // Cancel() has killed the group already
        }
    }
}

// How a child ended, from its wait status: empty for exit status 0.
std::string endText(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : statusText(status);
}

}  // namespace

RunOutcome RunProcess(Context& ctx, std::optional<Context::Clock::time_point> limit,
                      const std::string& program, const std::vector<std::string>& args,
                      const ExecOptions& options) {
    RunOutcome result;
    if (std::string err = ctx.Err(); !err.empty()) {
        result.failure = err;
        return result;
    }
    std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
    if (limit && (!deadline || *limit < *deadline)) deadline = limit;

    std::string path = program;
    if (path.find('/') == std::string::npos) {
        path = LookPath(program);
        if (path.empty()) {
            result.failure = "starting " + program + ": executable file not found in PATH";
            return result;
        }
    }

    SpawnSetup setup;
    result.failure = setup.Prepare(path, args, options);
    if (!result.failure.empty()) return result;
    base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        result.failure = "creating eventfd: " + base::ErrnoText(errno);
        return result;
    }

    Sink out, err;
    if (options.output == OutputMode::PassThrough)
        out.showFd = STDOUT_FILENO;
    else
        out.kept = &result.out;
    err.kept = &result.err;
    err.tailOnly = true;
    if (options.output == OutputMode::PassThrough) err.showFd = STDERR_FILENO;

    // Whatever the child writes to our own streams must come after what we wrote.
    if (options.output != OutputMode::Capture) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::optional<SigpipeGuard> sigpipe;
    if (setup.Pipes().in || options.output != OutputMode::Capture) sigpipe.emplace();

    int rc = 0;
    Context::Run run(ctx, wake.get());
    bool started = run.Start([&]() -> pid_t {
        pid_t child = -1;
        rc = setup.Spawn(&child);
        return rc == 0 ? child : -1;
    });
    if (!started) {
        result.failure = ctx.Err();
        return result;
    }
    if (rc != 0) {
        result.failure = setup.StartFailure(rc);
        return result;
    }
    pump(run.Pid(), setup.Pipes(), wake.get(), options.input, deadline,
         sigpipe ? &*sigpipe : nullptr, out, err);
    result.failure = endText(run.Reap());
    err.finishTail();
    if (out.overflow)
        result.failure =
            "standard output exceeds the limit of " + std::to_string(kMaxOutput >> 20) + " MiB";
    return result;
}

}  // namespace ostra::external
