#pragma once
// How the runner starts a child: the argument and environment vectors, the pipes, the file
// actions and the attributes are all built and checked before posix_spawn, so nothing is
// left to do between fork and exec and no failed step goes unnoticed.

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/external/runner.hpp"
#include "internal/external/unique_fd.hpp"

namespace ostra::external::detail {

// strerror's text in lower case, as every other phrase of an error chain.
std::string errnoText(int err);

// Our ends of the child's standard streams; invalid where the child gets none from us.
struct ChildPipes {
    UniqueFd in;   // we write the child's standard input
    UniqueFd out;  // we read its standard output
    UniqueFd err;  // and its standard error
};

class SpawnSetup {
public:
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Builds everything for running path with args as options say. Empty on success, else
    // how it failed: "creating pipe: …", or "starting PATH[ in DIR]: …" for a spawn step the
    // C library refused (the child must never run with a step left out, say in our directory).
    std::string Prepare(const std::string& path, const std::vector<std::string>& args,
                        const ExecOptions& options);
    // posix_spawn: 0, or the errno value it failed with. On success the child's ends of the
    // pipes are closed here, so end of file reaches us when the child closes its own.
    int Spawn(pid_t* child);
    // "starting PATH[ in DIR]: <err>".
    std::string StartFailure(int err) const;
    ChildPipes& Pipes() { return ours_; }

private:
    std::string path_;
    std::string dir_;
    std::vector<char*> argv_;
    std::vector<std::string> envStore_;
    std::vector<char*> envp_;
    char** env_ = nullptr;
    ChildPipes ours_;
    UniqueFd childIn_, childOut_, childErr_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actionsMade_ = false, attrMade_ = false;
};

}  // namespace ostra::external::detail
