// The ostra entry point: interrupt handling, the command tree, the failure report.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/ostra/commands.hpp"
#include "internal/external/context.hpp"
#include "internal/output/output.hpp"

// The command tree outlives main (see the end of main).
ostra::cli::Command* liveCommandTree = nullptr;

namespace {

// Set by the signal thread before it kills the children. The main thread, woken by a
// child's death, must then end with status 1 and print nothing, not finish normally.
std::atomic<bool> interrupted{false};

void exitIfInterrupted() {
    if (interrupted.load()) _exit(1);
}

// SIGINT and SIGTERM are taken by one thread: it cancels the root context (which kills the
// process groups of running children) and ends the process with status 1.
void startSignalThread() {
    static sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void*) -> void* {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0) {
            }
            interrupted.store(true);
            ostra::external::RootContext().Cancel();
            _exit(1);
        },
        nullptr);
    pthread_detach(thread);
}

}  // namespace

int main(int argc, char** argv) {
    startSignalThread();
    ostra::output::Logger logger = ostra::output::NewLogger();

    auto root = ostra::cmd::newRootCommand();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto result = ostra::cli::Execute(*root, args);
    exitIfInterrupted();
    if (!result) {
        logger.Error("Command execution failed", {{"error", result.error().message()}});
        std::fflush(stdout);
        _exit(1);
    }
    logger.Sync();
    ostra::external::RootContext().Cancel();
    // The process ends here: tearing the command tree down would only cost time. It stays
    // reachable through a global, so leak checkers do not count it.
    liveCommandTree = root.release();
    return 0;
}
