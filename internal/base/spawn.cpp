/*
 * Collects what a child needs in the forms posix_spawn takes, then starts it in one call. The
 * constructor builds the argument vector and initialises the file actions and attributes, the
 * setters add to them, and Start hands everything over. They share refused_: once it is set, the
 * file action and attribute setters return at once and Start reports it instead of spawning. The
 * posix_spawn functions return their error number rather than setting errno, hence the tests on
 * rc.
 */
#include "internal/base/spawn.hpp"

#include <signal.h>

#include <string_view>

#include "internal/base/errno.hpp"

extern char** environ;

namespace ostra::base {

std::string SpawnFailure::Text() const {
    return step.empty() ? ErrnoText(err) : step + ": " + ErrnoText(err);
}

// argv_ points into file_ and args_, the object's own copies, so neither may change afterwards.
// File "tar" with argument "-x" gives "tar", "-x", null.
Spawn::Spawn(std::string file, const std::vector<std::string>& args)
    : file_(std::move(file)), args_(args), env_(environ) {
    argv_.reserve(args_.size() + 2);
    argv_.push_back(file_.data());
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    if (int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0)
        refuse(rc, "preparing file actions");
    else
        actionsMade_ = true;
    if (int rc = ::posix_spawnattr_init(&attr_); rc != 0)
        refuse(rc, "preparing attributes");
    else
        attrMade_ = true;
}

Spawn::~Spawn() {
    // Only what was initialised may be destroyed.
    if (actionsMade_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attrMade_) ::posix_spawnattr_destroy(&attr_);
}

void Spawn::refuse(int rc, std::string step) {
    if (!refused_) refused_ = SpawnFailure{std::move(step), rc};
}

void Spawn::Open(int childFd, const char* path, int flags) {
    if (refused_) return;
    // The mode is 0, so a file that O_CREAT makes here would have no permission bits.
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, childFd, path, flags, 0); rc != 0)
        refuse(rc, "opening " + std::string(path) + " as descriptor " + std::to_string(childFd));
}

void Spawn::Dup(int fd, int childFd) {
    if (refused_) return;
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, fd, childFd); rc != 0)
        refuse(rc,
               "duplicating descriptor " + std::to_string(fd) + " onto " + std::to_string(childFd));
}

void Spawn::ChangeDirectory(const std::string& dir) {
    if (refused_) return;
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()); rc != 0)
        refuse(rc, "changing directory to " + dir);
}

void Spawn::CloseFrom(int lowest) {
    if (refused_) return;
    // This takes its place among the file actions: a Dup from descriptor 9 must be added before
    // CloseFrom(3), or 9 is already closed.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); rc != 0)
        refuse(rc, "closing descriptors from " + std::to_string(lowest));
}

void Spawn::NewProcessGroup() {
    if (refused_) return;
    // Group 0 stands for the child's own pid; the value is ignored unless the flag below is set.
    if (int rc = ::posix_spawnattr_setpgroup(&attr_, 0); rc != 0)
        refuse(rc, "setting the process group");
    addFlags(POSIX_SPAWN_SETPGROUP);
}

void Spawn::ResetSignals(std::initializer_list<int> toDefault) {
    if (refused_) return;
    // A signal mask and ignored signals survive exec, so the child would otherwise inherit ours.
    sigset_t none;
    sigemptyset(&none);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none); rc != 0)
        refuse(rc, "clearing the signal mask");
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : toDefault)
        if (sigaddset(&defaults, sig) != 0) refuse(EINVAL, "adding signal " + std::to_string(sig));
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults); rc != 0)
        refuse(rc, "setting default signal actions");
    addFlags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void Spawn::addFlags(short flags) {
    // setflags replaces the whole set, so flags from earlier calls are kept in flags_ and passed
    // again.
    flags_ = static_cast<short>(flags_ | flags);
    if (int rc = ::posix_spawnattr_setflags(&attr_, flags_); rc != 0)
        refuse(rc, "setting spawn flags");
}

void Spawn::SetEnvironment(const std::vector<std::pair<std::string, std::string>>& overlay) {
    auto overridden = [&](std::string_view entry) {
        std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& [key, value] : overlay)
            if (key == name) return true;
        return false;
    };
    envStore_.clear();
    for (char** e = environ; e && *e; ++e)
        if (!overridden(*e)) envStore_.emplace_back(*e);
    for (size_t i = 0; i < overlay.size(); ++i) {
        // An entry is dropped if its name comes again later: A=1, A=2 leaves only A=2.
        bool later = false;
        for (size_t j = i + 1; j < overlay.size(); ++j)
            later |= overlay[j].first == overlay[i].first;
        if (!later) envStore_.push_back(overlay[i].first + "=" + overlay[i].second);
    }
    envp_.clear();
    envp_.reserve(envStore_.size() + 1);
    // Pointers are taken once envStore_ is complete: growing it can move the strings, and with
    // them the text of short ones.
    for (auto& e : envStore_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    env_ = envp_.data();
}

std::optional<SpawnFailure> Spawn::Start(pid_t* child, bool search) {
    if (refused_) return refused_;
    int rc = search ? ::posix_spawnp(child, file_.c_str(), &actions_, &attr_, argv_.data(), env_)
                    : ::posix_spawn(child, file_.c_str(), &actions_, &attr_, argv_.data(), env_);
    if (rc != 0) return SpawnFailure{"", rc};
    return std::nullopt;
}

}  // namespace ostra::base
