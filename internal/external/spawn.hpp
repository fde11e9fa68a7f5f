#pragma once
// How the runner starts a child: its pipes, and the checked spawn of the base set up as a
// tool run needs it (own process group, clean signal state, nothing inherited).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/base/fd.hpp"
#include "internal/base/spawn.hpp"
#include "internal/external/runner.hpp"

namespace ostra::external::detail {

// Our ends of the child's standard streams; empty where the child gets none from us.
struct ChildPipes {
    base::Fd in;   // we write the child's standard input
    base::Fd out;  // we read its standard output
    base::Fd err;  // and its standard error
};

class SpawnSetup {
public:
    // Builds everything for running path with args as options say. Empty on success, else
    // how it failed: "creating pipe: …", or "starting PATH[ in DIR]: STEP: …" for a spawn
    // step the C library refused (the child must never run with a step left out, say in
    // our directory).
    std::string Prepare(const std::string& path, const std::vector<std::string>& args,
                        const ExecOptions& options);
    // posix_spawn: 0, or the errno value it failed with. On success the child's ends of the
    // pipes are closed here, so end of file reaches us when the child closes its own.
    int Spawn(pid_t* child);
    // "starting PATH[ in DIR]: <err>".
    std::string StartFailure(int err) const;
    ChildPipes& Pipes() { return ours_; }

private:
    std::string starting() const;

    std::string path_;
    std::string dir_;
    std::optional<base::Spawn> spawn_;
    ChildPipes ours_;
    base::Fd childIn_, childOut_, childErr_;
};

}  // namespace ostra::external::detail
