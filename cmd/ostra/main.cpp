// The ostra entry point: interrupt handling, the command tree, the failure report.

#include <openssl/crypto.h>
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

// SIGINT, SIGTERM and SIGHUP (a closed SSH session) end the process with status 1 at once,
// printing nothing, after killing the process groups of running children; a command inside its
// clean-up window defers that end until it has cleaned up (see DeferInterrupts). A handler, rather
// than a thread waiting for the signals, keeps start-up cheap: creating a thread costs more than
// the rest of a short command.
void onTerminationSignal(int) {
    bool deferred = ostra::external::DeferInterruptForSignal();
    ostra::external::KillRunningGroupsForSignal();
    if (!deferred) _exit(1);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    // A deferred interrupt returns from the handler: calls it broke into carry on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Started under nohup, a hang-up is meant to pass unnoticed.
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

// The handler ends the process without flushing stdio (it cannot, safely): into a file or a
// pipe every line must therefore be out as soon as it is complete, as on a terminal.
void flushLinesAsTheyComplete() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

// libcrypto without its legacy name tables (filling them costs a millisecond on the first
// digest; every lookup here goes by the providers' names, but OpenSSL 3.0's X509_verify
// needs them) and without its clean-up at exit, which only frees what the exit frees.
void initCrypto() {
    OPENSSL_init_crypto(
        OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT,
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    flushLinesAsTheyComplete();
    initCrypto();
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
    if (ostra::external::Interrupted()) {
        // A deferred interrupt ends the process as any other does, without a failure report.
        std::fflush(stdout);
        _exit(1);
    }
    if (!result) {
        if (result.error().kind() == ostra::ErrorKind::Differences) {
            std::fflush(stdout);
            _exit(2);
        }
        if (result.error().kind() != ostra::ErrorKind::StatusOnly)
            logger.Error("Command execution failed", {{"error", result.error().message()}});
        std::fflush(stdout);
        _exit(1);
    }
    logger.Sync();
    return 0;
}
