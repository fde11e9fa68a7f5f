// ostra-cloud-central: the HTTP server of the network's central machine.
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "api/internal/base/log.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/data/paths.hpp"
#include "api/internal/handlers/download.hpp"
#include "api/internal/handlers/handlers.hpp"
#include "api/internal/server/server.hpp"

namespace {

// Many keep-alive clients each hold a descriptor: take the hard limit.
void raiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

int main() {
    using namespace central;
    auto startTime = std::chrono::system_clock::now();
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    handlers::InitTransfers();

    data::Manager dataManager;
    handlers::App app(startTime, dataManager, handlers::Endpoints::FromEnvironment());
    if (auto st = dataManager.Initialize(); !st) log::Fatal("Failed to initialize data directory: " + st.error().message);

    auto paths = dataManager.GetPaths();
    if (auto cfg = config::Load(paths.ConfigFile); !cfg) {
        log::Print("No configuration found, starting with empty config: " + cfg.error().message);
    } else {
        app.SetConfig(std::make_shared<const config::Config>(std::move(*cfg)));
        log::Print("Configuration loaded successfully");
    }

    server::Router router;
    app.setupRoutes(router);

    std::string host = "0.0.0.0";
    int64_t port = 5055;
    if (auto cfg = app.Config()) {
        if (!cfg->Server.Host.empty()) host = cfg->Server.Host;
        if (cfg->Server.Port != 0) port = cfg->Server.Port;
    }
    std::string address = host + ":" + std::to_string(port);
    log::Print("Starting ostra-cloud-central server on " + address);

    server::Server srv(router, std::max(1u, std::thread::hardware_concurrency()));
    if (port < 0 || port > 65535) log::Fatal("Server failed to start:listen tcp " + address + ": address " + std::to_string(port) + ": invalid port");
    if (auto st = srv.Listen(host, static_cast<uint16_t>(port)); !st) log::Fatal("Server failed to start:" + st.error().message);
    srv.Run();
    log::Fatal("Server failed to start:serving stopped");
}
