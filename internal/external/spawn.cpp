#include "internal/external/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string_view>

extern char** environ;

namespace ostra::external::detail {

namespace {

// Both ends close-on-exec: only the dup2'd copies reach the child.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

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
        for (size_t j = i + 1; j < overlay.size(); ++j)
            later |= overlay[j].first == overlay[i].first;
        if (!later) env.push_back(overlay[i].first + "=" + overlay[i].second);
    }
    return env;
}

}  // namespace

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

SpawnSetup::SpawnSetup() {
    actionsMade_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attrMade_ = ::posix_spawnattr_init(&attr_) == 0;
}

SpawnSetup::~SpawnSetup() {
    if (actionsMade_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attrMade_) ::posix_spawnattr_destroy(&attr_);
}

std::string SpawnSetup::StartFailure(int err) const {
    std::string text = "starting " + path_;
    if (!dir_.empty()) text += " in " + dir_;
    return text + ": " + errnoText(err);
}

std::string SpawnSetup::Prepare(const std::string& path, const std::vector<std::string>& args,
                                const ExecOptions& options) {
    path_ = path;
    dir_ = options.dir;
    argv_.reserve(args.size() + 2);
    argv_.push_back(path_.data());
    for (const auto& a : args) argv_.push_back(const_cast<char*>(a.c_str()));
    argv_.push_back(nullptr);

    env_ = environ;
    if (!options.env.empty()) {
        envStore_ = mergedEnvironment(options.env);
        envp_.reserve(envStore_.size() + 1);
        for (auto& e : envStore_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
        env_ = envp_.data();
    }

    // Output comes through us, also when it is shown as it comes: that is how it is bounded
    // and cleaned of control characters. Only our own helper gets our standard error itself.
    const bool ownErr = options.output == OutputMode::CaptureStdout;
    if ((!options.input.empty() && !makePipe(childIn_, ours_.in)) ||
        !makePipe(ours_.out, childOut_) || (!ownErr && !makePipe(ours_.err, childErr_)))
        return "creating pipe: " + errnoText(errno);

    if (!actionsMade_ || !attrMade_) return StartFailure(ENOMEM);
    int rc = 0;
    auto step = [&rc](int stepRc) {
        if (rc == 0) rc = stepRc;
    };
    if (childIn_.valid())
        step(::posix_spawn_file_actions_adddup2(&actions_, childIn_.get(), 0));
    else
        step(::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0));
    step(::posix_spawn_file_actions_adddup2(&actions_, childOut_.get(), 1));
    if (!ownErr) step(::posix_spawn_file_actions_adddup2(&actions_, childErr_.get(), 2));
    if (!dir_.empty()) step(::posix_spawn_file_actions_addchdir_np(&actions_, dir_.c_str()));
    // Descriptors opened elsewhere without close-on-exec must not reach the child either.
    step(::posix_spawn_file_actions_addclosefrom_np(&actions_, 3));

    // Own process group: a kill reaches the child's children, and a terminal's ^C reaches
    // only us (our interrupt handler then kills the group). Signal mask and dispositions are
    // reset because the child is started with SIGINT/SIGTERM held and someone may ignore SIGPIPE.
    step(::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    step(::posix_spawnattr_setpgroup(&attr_, 0));
    sigset_t none;
    sigemptyset(&none);
    step(::posix_spawnattr_setsigmask(&attr_, &none));
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ})
        sigaddset(&defaults, sig);
    step(::posix_spawnattr_setsigdefault(&attr_, &defaults));
    return rc == 0 ? std::string() : StartFailure(rc);
}

int SpawnSetup::Spawn(pid_t* child) {
    int rc = ::posix_spawn(child, path_.c_str(), &actions_, &attr_, argv_.data(), env_);
    if (rc == 0) {
        childIn_.reset();
        childOut_.reset();
        childErr_.reset();
    }
    return rc;
}

}  // namespace ostra::external::detail
