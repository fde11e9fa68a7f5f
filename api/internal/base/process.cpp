#include "api/internal/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace central::process {
namespace {

constexpr size_t kMaxOutput = 64 << 10;

// signalText is the signal's name in lower case ("killed", "terminated").
std::string signalText(int sig) {
    std::string text = strsignal(sig);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::vector<std::string> environment(const std::vector<std::string>& overrides) {
    std::map<std::string, std::string> byName;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        byName[kv.substr(0, kv.find('='))] = kv;
    }
    for (const auto& kv : overrides) byName[kv.substr(0, kv.find('='))] = kv;
    std::vector<std::string> out;
    for (auto& [name, kv] : byName) out.push_back(kv);
    return out;
}

// readUntil collects the child's output until it closes the pipe or the deadline passes.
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

// reapWithin waits up to limit for pid to end and reaps it.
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
    if (signal) return "signal: " + signalText(signal);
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
    int pipeFds[2] = {-1, -1};
    if (options.capture && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail("pipe: " + errnoText(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with no signal blocked (we block SIGHUP) and SIGPIPE at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A child with a time limit leads a process group of its own, so that what it started
    // (systemctl under sudo) goes with it when the limit is reached.
    if (options.timeout) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    char** env = environ;
    if (!options.env.empty()) {
        envStrings = environment(options.env);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        env = envp.data();
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.capture) ::close(pipeFds[1]);
    if (rc != 0) {
        if (options.capture) ::close(pipeFds[0]);
        if (rc == ENOENT && argv[0].find('/') == std::string::npos)
            return fail("exec: \"" + argv[0] + "\": executable file not found in $PATH");
        return fail("fork/exec " + argv[0] + ": " + errnoText(rc));
    }
    Exit exit;
    if (options.capture) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
        if (!readUntil(pipeFds[0], deadline, exit.output)) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            exit.timedOut = true;
        }
        ::close(pipeFds[0]);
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
        if (errno != EINTR) return fail("wait: " + errnoText(errno));
    }
    if (WIFEXITED(status))
        exit.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

}  // namespace central::process
