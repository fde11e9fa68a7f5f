#pragma once
// Starting a child with posix_spawn, every step checked. The argument and environment
// vectors, the file actions and the attributes are built before the spawn, so nothing is
// left to do between fork and exec; a step the C library refuses is kept, named, and the
// child is then not started at all, so it never runs with a step left out (in our
// directory instead of its own, with our standard input, with a signal still blocked).

#include <spawn.h>
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostra::base {

// Why a child did not start: the step that was refused and its errno. The step is empty
// when posix_spawn itself failed (the exec, or a file action as the child performed it).
struct SpawnFailure {
    std::string step;
    int err = 0;

    // "step: reason", or the reason alone: "duplicating descriptor 9 onto 1: bad file
    // descriptor", "no such file or directory".
    std::string Text() const;
};

class Spawn {
public:
    // The child runs file with argv[0] = file and args after it.
    Spawn(std::string file, const std::vector<std::string>& args);
    ~Spawn();
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    // File actions, performed by the child in the order given.
    void Open(int childFd, const char* path, int flags);
    void Dup(int fd, int childFd);
    void ChangeDirectory(const std::string& dir);
    // Closes every descriptor from lowest up: those opened without close-on-exec elsewhere
    // (a library, another thread) must not reach the child either.
    void CloseFrom(int lowest);

    // The child leads a process group of its own.
    void NewProcessGroup();
    // The child starts with no signal blocked and each of toDefault at its default action.
    void ResetSignals(std::initializer_list<int> toDefault);
    // Our environment with each name of overlay set on top; the last entry for a name wins.
    // Without this the child gets our environment as it is.
    void SetEnvironment(const std::vector<std::pair<std::string, std::string>>& overlay);

    // The first step refused so far, if any.
    const std::optional<SpawnFailure>& Refused() const { return refused_; }

    // Starts the child and sets *child; file is looked up on PATH when search is set and it
    // holds no slash (posix_spawnp). Nothing is started when a step was refused.
    std::optional<SpawnFailure> Start(pid_t* child, bool search = false);

private:
    // Keeps the first refusal: that is the step to fix.
    void refuse(int rc, std::string step);
    void addFlags(short flags);

    std::string file_;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    std::vector<std::string> envStore_;
    std::vector<char*> envp_;
    char** env_ = nullptr;
    short flags_ = 0;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actionsMade_ = false, attrMade_ = false;
    std::optional<SpawnFailure> refused_;
};

}  // namespace ostra::base
