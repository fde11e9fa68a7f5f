#include "internal/external/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

#include "internal/external/unique_fd.hpp"

extern char** environ;

namespace ostra::external {

namespace {

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    // Lower case, as every other phrase of an error chain.
    if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string signalText(int sig) {
    switch (sig) {
        case SIGHUP: return "hangup";
        case SIGINT: return "interrupt";
        case SIGQUIT: return "quit";
        case SIGILL: return "illegal instruction";
        case SIGTRAP: return "trace/breakpoint trap";
        case SIGABRT: return "aborted";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating point exception";
        case SIGKILL: return "killed";
        case SIGUSR1: return "user defined signal 1";
        case SIGSEGV: return "segmentation fault";
        case SIGUSR2: return "user defined signal 2";
        case SIGPIPE: return "broken pipe";
        case SIGALRM: return "alarm clock";
        case SIGTERM: return "terminated";
        default: return "signal " + std::to_string(sig);
    }
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + signalText(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return "unknown wait status " + std::to_string(status);
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Both ends close-on-exec: only the dup2'd copies reach the child.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
public:
    SpawnAttr() { ::posix_spawnattr_init(&attr_); }
    ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Our copy of the environment with the overlay applied, as envp strings.
std::vector<std::string> mergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overlay) {
    auto overridden = [&](std::string_view entry) {
        std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& [key, value] : overlay)
            if (key == name) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    for (size_t i = 0; i < overlay.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < overlay.size(); ++j) later |= overlay[j].first == overlay[i].first;
        if (!later) env.push_back(overlay[i].first + "=" + overlay[i].second);
    }
    return env;
}

// Reads what is available; false once the writer has gone (or on a hard error).
bool drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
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

    // Everything the child needs is built before the spawn.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    std::vector<char*> envp;
    char** childEnv = environ;
    if (!options.env.empty()) {
        envStore = mergedEnvironment(options.env);
        envp.reserve(envStore.size() + 1);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        childEnv = envp.data();
    }

    const bool capture = options.output == OutputMode::Capture;
    UniqueFd inR, inW, outR, outW, errR, errW;
    auto setupFailed = [&](const char* what) {
        result.failure = std::string(what) + ": " + errnoText(errno);
        return result;
    };
    if (!options.input.empty() && !makePipe(inR, inW)) return setupFailed("creating pipe");
    if (capture && (!makePipe(outR, outW) || !makePipe(errR, errW)))
        return setupFailed("creating pipe");
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return setupFailed("creating eventfd");

    FileActions fa;
    if (inR.valid())
        ::posix_spawn_file_actions_adddup2(fa.get(), inR.get(), 0);
    else
        ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        ::posix_spawn_file_actions_adddup2(fa.get(), outW.get(), 1);
        ::posix_spawn_file_actions_adddup2(fa.get(), errW.get(), 2);
    }
    if (!options.dir.empty()) ::posix_spawn_file_actions_addchdir_np(fa.get(), options.dir.c_str());
    // Descriptors opened elsewhere without close-on-exec must not reach the child either.
    ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);

    SpawnAttr attr;
    // Own process group: a kill reaches the child's children, and a terminal's ^C reaches
    // only us (our interrupt handler then kills the group). Signal mask and dispositions are
    // reset because the child is started with SIGINT/SIGTERM held and someone may ignore SIGPIPE.
    ::posix_spawnattr_setflags(attr.get(),
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(attr.get(), 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(attr.get(), &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ})
        sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(attr.get(), &defaults);

    if (!capture) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::optional<SigpipeGuard> sigpipe;
    if (inW.valid()) sigpipe.emplace();

    int rc = 0;
    Context::Run run{-1, wake.get()};
    bool started = ctx.startRun(&run, [&]() -> pid_t {
        pid_t child = -1;
        rc = ::posix_spawn(&child, path.c_str(), fa.get(), attr.get(), argv.data(), childEnv);
        return rc == 0 ? child : -1;
    });
    if (!started) {
        result.failure = ctx.Err();
        return result;
    }
    if (rc != 0) {
        result.failure = "starting " + path;
        if (!options.dir.empty()) result.failure += " in " + options.dir;
        result.failure += ": " + errnoText(rc);
        return result;
    }
    const pid_t pid = run.pgid;
    inR.reset();
    outW.reset();
    errW.reset();
    UniqueFd pidfd(pidfdOpen(pid));

    if (inW.valid()) setNonBlocking(inW.get());
    if (outR.valid()) setNonBlocking(outR.get());
    if (errR.valid()) setNonBlocking(errR.get());

    size_t written = 0;
    bool exited = false;
    bool stopping = false;  // killed (deadline or cancel): stop waiting for escaped descendants
    for (;;) {
        if (exited && (stopping || (!outR.valid() && !errR.valid()))) {
            if (outR.valid()) drain(outR.get(), result.out);
            if (errR.valid()) drain(errR.get(), result.err);
            break;
        }
        if (exited) inW.reset();  // nobody left to read it

        int timeout = -1;
        if (deadline && !stopping) timeout = msUntil(*deadline);
        if (timeout == 0) {
            ::kill(-pid, SIGKILL);
            stopping = true;
            continue;
        }
        if (!pidfd.valid() && !exited) timeout = (timeout < 0 || timeout > 10) ? 10 : timeout;

        pollfd fds[5];
        int n = 0, iOut = -1, iErr = -1, iIn = -1, iPid = -1, iWake;
        if (outR.valid()) iOut = n, fds[n++] = {outR.get(), POLLIN, 0};
        if (errR.valid()) iErr = n, fds[n++] = {errR.get(), POLLIN, 0};
        if (inW.valid()) iIn = n, fds[n++] = {inW.get(), POLLOUT, 0};
        if (pidfd.valid() && !exited) iPid = n, fds[n++] = {pidfd.get(), POLLIN, 0};
        iWake = n, fds[n++] = {wake.get(), POLLIN, 0};

        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            stopping = true;
        }
        if (ready <= 0) {
            if (!pidfd.valid() && !exited) exited = hasExited(pid);
            continue;
        }
        if (iOut >= 0 && fds[iOut].revents && !drain(outR.get(), result.out)) outR.reset();
        if (iErr >= 0 && fds[iErr].revents && !drain(errR.get(), result.err)) errR.reset();
        if (iIn >= 0 && fds[iIn].revents) {
            std::string_view rest = options.input.substr(written);
            ssize_t w = ::write(inW.get(), rest.data(), rest.size());
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 && errno == EPIPE) sigpipe->raised();
            // A reader that stopped early is its own business, as with any pipe.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
                inW.reset();
        }
        if (iPid >= 0 && fds[iPid].revents) exited = true;
        if (!pidfd.valid() && !exited) exited = hasExited(pid);
        if (fds[iWake].revents) {
            uint64_t count;
            [[maybe_unused]] auto r = ::read(wake.get(), &count, sizeof count);
            stopping = true;  // Cancel() has killed the group already
        }
    }

    ctx.unregisterRun(&run);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) result.failure = statusText(status);
    return result;
}

}  // namespace ostra::external
