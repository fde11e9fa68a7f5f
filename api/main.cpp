// ostra-cloud-central: the HTTP server of the network's central machine.
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "api/internal/base/log.hpp"
#include "api/internal/boot/listener.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/data/paths.hpp"
#include "api/internal/handlers/download.hpp"
#include "api/internal/handlers/handlers.hpp"
#include "api/internal/server/server.hpp"

namespace {

// Many keep-alive clients each hold a descriptor: take the hard limit.
void raiseDescriptorLimit() {
    rlimit lim{};
    // Raising the soft limit up to the hard one needs no privilege: a soft 1024 with a hard 4096
    // becomes 4096. If either call fails, the program goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// The file named by OSTRA_CENTRAL_TOKEN_FILE, else api-token in the data directory.
std::string tokenPath(const central::data::Manager& dataManager) {
    const char* named = std::getenv("OSTRA_CENTRAL_TOKEN_FILE");
    // A variable that is set but empty counts as unset.
    if (named && *named) return named;
    return central::data::JoinPath(dataManager.GetPaths().DataDir, "api-token");
}

// Tells loadToken whether a missing token file deserves a log line.
enum class Occasion { Start, Reload };

// (Re)reads the API token; the log names the file, never the token.
central::Result<void> loadToken(central::handlers::App& app, const std::string& path,
                                central::auth::Missing missing, Occasion occasion) {
    using central::auth::Loaded;
    // A failure is handed back, because the callers treat it differently: fatal at the start, only
    // logged on a reload.
    auto loaded = app.APIToken.Load(path, missing);
    if (!loaded) return std::unexpected(loaded.error());
    switch (*loaded) {
        case Loaded::Created: central::log::Print("Created a new API token in " + path); break;
        case Loaded::Read:
            central::log::Print("Change requests need the API token in " + path);
            break;
        case Loaded::None:
            // Development without a token file starts as before, silently; a reload says it.
            if (occasion == Occasion::Reload)
                central::log::Print("No API token file at " + path +
                                    ": change requests are not checked");
            break;
    }
    return {};
}

// Rereads the token on every SIGHUP, so a rotated token takes effect without a restart. SIGHUP is
// blocked in every thread (they inherit the mask) and taken here.
void reloadOnHangup(central::handlers::App& app, std::string path, central::auth::Missing missing) {
    // The detached thread holds app by reference, so app must outlive it. The path is moved in
    // because the parameter ends with this function.
    std::thread([&app, path = std::move(path), missing] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGHUP);
        for (;;) {
            int sig = 0;
            // sigwait takes the pending signal in ordinary thread code, so the reload may
            // allocate, lock and log, which a signal handler must not do. Hangups that arrive
            // during a reload can merge into one, and that one rereads the file afterwards.
            if (sigwait(&set, &sig) != 0) continue;
            if (auto st = loadToken(app, path, missing, Occasion::Reload); !st)
                central::log::Print("Failed to reload API token, keeping the current one: " +
                                    st.error().message());
        }
    }).detach();
}

// Serves the boot files on server.boot.listen (the DNS address on port 80 by default). It never
// stops the start: the API keeps serving and the asset status says why nodes cannot boot.
std::unique_ptr<central::boot::Listener> startBootListener(central::handlers::App& app,
                                                           const std::string& root) {
    using State = central::handlers::BootListener::State;
    auto& boot = app.Boot;
    auto cfg = app.Config();
    // Either setting is enough to go on: an explicit listen value works without a DNS address. A
    // null cfg means no configuration was loaded.
    if (!cfg || (cfg->Zirer.DNS.IP.empty() && cfg->Server.Boot.Listen.empty())) {
        boot.reason = "no DNS address configured";
        central::log::Print("Boot listener not started: no DNS address configured");
        return nullptr;
    }
    boot.hadConfig = true;
    auto listen = central::config::ParseBootListen(*cfg);
    if (!listen) {
        boot.state = State::Failed;
        boot.reason = listen.error().message();
        central::log::Print("Boot listener not started: " + boot.reason);
        return nullptr;
    }
    // Recorded before the off check and the bind, so the plan is known even when nothing ends up
    // listening.
    boot.planned = *listen;
    if (listen->off) {
        boot.state = State::Off;
        boot.reason = "turned off by server.boot.listen";
        central::log::Print("Boot listener off: another web server must serve " + root);
        return nullptr;
    }
    // An IPv6 host needs brackets in the shown address to set its colons apart from the port's:
    // "::1" and 80 give "[::1]:80". Listen below gets the host without them.
    std::string host =
        listen->host.find(':') != std::string::npos ? "[" + listen->host + "]" : listen->host;
    boot.address = host + ":" + std::to_string(listen->port);
    // hardware_concurrency may return 0 when the count is unknown, hence at least one thread.
    auto listener = std::make_unique<central::boot::Listener>(
        root, std::max(1u, std::thread::hardware_concurrency()));
    if (auto st = listener->Listen(listen->host, listen->port); !st) {
        boot.state = State::Failed;
        boot.reason = st.error().message();
        central::log::Print("Boot listener not started, nodes cannot fetch boot.ipxe: " +
                            boot.reason);
        return nullptr;
    }
    // Set only after the bind has succeeded and before Start. On every other path the function
    // returns null and leaves the reason in app.Boot.
    boot.state = State::Listening;
    listener->Start();
    central::log::Print("Serving boot files on " + boot.address + " from " + root);
    return listener;
}

}  // namespace

// The order matters: signals are set up before threads start, the token and configuration are
// loaded before the parts that read them, and the API server comes last. A token or data directory
// failure is fatal, while a missing configuration or boot listener is not.
int main() {
    using namespace central;
    auto startTime = std::chrono::system_clock::now();
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    // Threads inherit the mask of their creator, so this must come before the first one is made. A
    // thread with SIGHUP unblocked could receive it, and its default action ends the process.
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    raiseDescriptorLimit();
    handlers::InitTransfers();

    data::Manager dataManager;
    handlers::App app(startTime, dataManager, handlers::Endpoints::FromEnvironment());
    if (auto st = dataManager.Initialize(); !st)
        log::Fatal("Failed to initialize data directory: " + st.error().message());

    // Production makes a token when there is none; development checks nothing without one.
    auto missing = dataManager.IsDevelopment() ? auth::Missing::Allow : auth::Missing::Create;
    std::string token = tokenPath(dataManager);
    if (auto st = loadToken(app, token, missing, Occasion::Start); !st)
        log::Fatal("Failed to load API token: " + st.error().message());
    // Started after the first load, so the two cannot run at the same time.
    reloadOnHangup(app, token, missing);

    if (!app.DnsmasqCheck.Available())
        log::Print(
            "No dnsmasq on PATH: generated dnsmasq configurations are not checked before use");

    // Failure is not fatal: app.Config() may then be null, which startBootListener and the port
    // selection below both allow for.
    if (auto st = app.OpenConfiguration(); !st)
        log::Print("No configuration found, starting with empty config: " + st.error().message());
    else
        log::Print("Configuration loaded successfully");

    // Needs the configuration opened above. The pointer stays in main's scope so that the listener
    // lives while the server runs.
    auto bootListener =
        startBootListener(app, data::JoinPath(dataManager.GetPaths().AssetsDir, "talos"));

    // Server keeps a reference to the router, so it is declared first and destroyed last. Its
    // routes are set before any request can arrive.
    server::Router router;
    app.setupRoutes(router);

    std::string host(app.DefaultHost());
    int64_t port = 5055;
    if (auto cfg = app.Config()) {
        if (!cfg->Server.Host.empty()) host = cfg->Server.Host;
        // A port of 0 in the configuration means not set and keeps 5055; it does not ask the
        // system for a free port.
        if (cfg->Server.Port != 0) port = cfg->Server.Port;
    }
    std::string address = host + ":" + std::to_string(port);
    log::Print("Starting ostra-cloud-central server on " + address);

    server::Server srv(router, std::max(1u, std::thread::hardware_concurrency()));
    // Checked while the port is still 64 bits wide: the cast below would wrap silently, turning
    // 65536 into 0 and 70000 into 4464.
    if (port < 0 || port > 65535)
        log::Fatal("Server failed to start:listen tcp " + address + ": address " +
                   std::to_string(port) + ": invalid port");
    app.Listening(host, static_cast<uint16_t>(port));
    if (auto st = srv.Listen(host, static_cast<uint16_t>(port)); !st)
        log::Fatal("Server failed to start:" + st.error().message());
    // Blocks while the server is serving. Returning at all is treated as a failure by the next
    // line.
    srv.Run();
    log::Fatal("Server failed to start:serving stopped");
}
