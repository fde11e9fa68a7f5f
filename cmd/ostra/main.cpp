// The ostra entry point: interrupt handling, the command tree, the failure report.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cmd/ostra/commands.hpp"
#include "internal/external/context.hpp"
#include "internal/output/output.hpp"

// The command tree outlives main (see the end of main).
ostra::cli::Command* liveCommandTree = nullptr;

namespace {

// SIGINT and SIGTERM end the process with status 1 at once, printing nothing, after killing
// the process groups of running children. A handler, rather than a thread waiting for the
// signals, keeps start-up cheap: creating a thread costs more than the rest of a short command.
void onTerminationSignal(int) {
    ostra::external::KillRunningGroupsForSignal();
    _exit(1);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    ostra::output::Logger logger = ostra::output::NewLogger();

    ostra::Result<void> result;
    try {
        auto root = ostra::cmd::newRootCommand();
        std::vector<std::string> args(argv + 1, argv + argc);
        result = ostra::cli::Execute(*root, args);
        // The process ends here: tearing the command tree down would only cost time. It stays
        // reachable through a global, so leak checkers do not count it.
        liveCommandTree = root.release();
    } catch (const std::exception& e) {
        // A library's exception that nothing below turned into an error (out of memory, say).
        result = ostra::fail(e.what());
    }
    if (!result) {
        if (result.error().kind() != ostra::ErrorKind::StatusOnly)
            logger.Error("Command execution failed", {{"error", result.error().message()}});
        std::fflush(stdout);
        _exit(1);
    }
    logger.Sync();
    return 0;
}
