#include "api/internal/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "internal/base/errno.hpp"
#include "internal/base/fd.hpp"
#include "internal/base/signal.hpp"
#include "internal/base/spawn.hpp"

namespace central::process {
namespace {

constexpr size_t kMaxOutput = 64 << 10;

// The child's output until it closes the pipe or the deadline passes.
bool readUntil(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
               std::string& out) {
    char buf[4096];
    for (;;) {
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return false;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        if (out.size() < kMaxOutput)
            out.append(buf, std::min(static_cast<size_t>(got), kMaxOutput - out.size()));
    }
}

// Waits up to limit for pid to end, and reaps it.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string Exit::Describe() const {
    if (timedOut) return "signal: killed (time limit reached)";
    if (signal) return "signal: " + ostra::base::SignalText(signal);
    return "exit status " + std::to_string(code);
}

std::optional<std::string> LookPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // Only absolute directories: an empty or relative element would mean the working directory.
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

Result<Exit> Run(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return fail("exec: no command");
    ostra::base::Fd readEnd, writeEnd;
    if (options.capture && !ostra::base::OpenPipe(readEnd, writeEnd))
        return fail("pipe: " + ostra::base::ErrnoText(errno));
    ostra::base::Spawn spawn(argv[0], {argv.begin() + 1, argv.end()});
    spawn.Open(0, "/dev/null", O_RDONLY);
    if (options.capture) {
        spawn.Dup(writeEnd.get(), 1);
        spawn.Dup(writeEnd.get(), 2);
    } else {
        spawn.Open(1, "/dev/null", O_WRONLY);
        spawn.Open(2, "/dev/null", O_WRONLY);
    }
    // The child starts with no signal blocked (we block SIGHUP) and SIGPIPE at its default.
    spawn.ResetSignals({SIGPIPE});
    // A child with a time limit leads a process group of its own, so that what it started
    // (systemctl under sudo) goes with it when the limit is reached.
    if (options.timeout) spawn.NewProcessGroup();
    if (!options.env.empty()) {
        std::vector<std::pair<std::string, std::string>> overlay;
        for (const auto& kv : options.env) {
            size_t eq = kv.find('=');
            overlay.emplace_back(kv.substr(0, eq),
                                 eq == std::string::npos ? "" : kv.substr(eq + 1));
        }
        spawn.SetEnvironment(overlay);
    }
    pid_t pid = 0;
    auto failure = spawn.Start(&pid, /*search=*/true);
    writeEnd.reset();
    if (failure) {
        if (failure->step.empty() && failure->err == ENOENT &&
            argv[0].find('/') == std::string::npos)
            return fail("exec: \"" + argv[0] + "\": executable file not found in $PATH");
        // A refused step reads "fork/exec sudo: duplicating descriptor 9 onto 1: bad file
        // descriptor", never as a start that happened.
        return fail("fork/exec " + argv[0] + ": " + failure->Text());
    }
    Exit exit;
    if (options.capture) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
        if (!readUntil(readEnd.get(), deadline, exit.output)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            exit.timedOut = true;
        }
        readEnd.reset();
        if (exit.timedOut && !reapWithin(pid, std::chrono::seconds(2))) {
            // It did not die (a privileged child we may not signal): stop waiting for it
            // here; a thread of its own reaps it whenever it ends.
            std::thread([pid] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return exit;
        }
        if (exit.timedOut) return exit;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("wait: " + ostra::base::ErrnoText(errno));
    }
    if (WIFEXITED(status))
        exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

}  // namespace central::process
