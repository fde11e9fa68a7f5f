#include "internal/external/spawn.hpp"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "internal/base/errno.hpp"

namespace ostra::external::detail {

std::string SpawnSetup::starting() const {
    std::string text = "starting " + path_;
    if (!dir_.empty()) text += " in " + dir_;
    return text;
}

std::string SpawnSetup::StartFailure(int err) const {
    return starting() + ": " + base::ErrnoText(err);
}

std::string SpawnSetup::Prepare(const std::string& path, const std::vector<std::string>& args,
                                const ExecOptions& options) {
    path_ = path;
    dir_ = options.dir;

    // Output comes through us, also when it is shown as it comes: that is how it is bounded
    // and cleaned of control characters. Only our own helper gets our standard error itself.
    const bool ownErr = options.output == OutputMode::CaptureStdout;
    if ((!options.input.empty() && !base::OpenPipe(childIn_, ours_.in)) ||
        !base::OpenPipe(ours_.out, childOut_) || (!ownErr && !base::OpenPipe(ours_.err, childErr_)))
        return "creating pipe: " + base::ErrnoText(errno);

    base::Spawn& spawn = spawn_.emplace(path, args);
    if (childIn_)
        spawn.Dup(childIn_.get(), 0);
    else
        spawn.Open(0, "/dev/null", O_RDONLY);
    spawn.Dup(childOut_.get(), 1);
    if (!ownErr) spawn.Dup(childErr_.get(), 2);
    if (!dir_.empty()) spawn.ChangeDirectory(dir_);
    spawn.CloseFrom(3);
    // Own process group: a kill reaches the child's children, and a terminal's ^C reaches
    // only us (our interrupt handler then kills the group). Signal mask and dispositions are
    // reset because the child is started with SIGINT/SIGTERM held and someone may ignore SIGPIPE.
    spawn.NewProcessGroup();
    spawn.ResetSignals({SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN,
                        SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ});
    if (!options.env.empty()) spawn.SetEnvironment(options.env);
    if (const auto& refused = spawn.Refused()) return starting() + ": " + refused->Text();
    return {};
}

int SpawnSetup::Spawn(pid_t* child) {
    auto failure = spawn_->Start(child);
    if (failure) return failure->err;
    childIn_.reset();
    childOut_.reset();
    childErr_.reset();
    return 0;
}

}  // namespace ostra::external::detail
