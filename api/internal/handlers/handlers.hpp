#pragma once
// The application context shared by all requests, and its handlers.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "api/internal/auth/token.hpp"
#include "api/internal/config/boot.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/data/paths.hpp"
#include "api/internal/dnsmasq/check.hpp"
#include "api/internal/dnsmasq/config.hpp"
#include "api/internal/dnsmasq/record.hpp"
#include "api/internal/server/http.hpp"
#include "api/internal/state/store.hpp"

namespace central::handlers {

using server::Request;
using server::Response;

// The base addresses of the outside services the boot assets come from.
struct Endpoints {
    std::string imageFactory = "https://factory.talos.dev";    // schematics
    std::string pxeFactory = "https://pxe.factory.talos.dev";  // kernel and initramfs
    std::string ipxe = "http://boot.ipxe.org";                 // iPXE loaders
    // Reads OSTRA_IMAGE_FACTORY_URL, OSTRA_PXE_FACTORY_URL, OSTRA_IPXE_URL.
    static Endpoints FromEnvironment();
};

// What became of the boot listener at start; it does not change later.
struct BootListener {
    enum class State { NotStarted, Listening, Off, Failed };
    State state = State::NotStarted;
    std::string address;         // host:port it listens on, or tried to
    std::string reason;          // why it is not listening
    config::BootListen planned;  // the setting it was started from
    bool hadConfig = false;      // whether a configuration was there to start from
};

class App {
public:
    App(std::chrono::system_clock::time_point startTime, data::Manager& dataManager,
        Endpoints endpoints = {});

    // The configuration is an immutable document behind a shared reference: a handler
    // takes one snapshot at its start; every change goes through the store.
    std::shared_ptr<const config::Config> Config() const { return store_.Current(); }
    // Loads config.yaml into the store; the error is the load's.
    Result<void> OpenConfiguration();
    // Records where the server listens: the origin of its own page.
    void Listening(std::string host, uint16_t port);
    // The listen address given to a document without one: loopback in development mode without an
    // API token, so that such a server is not open to the LAN.
    std::string_view DefaultHost() const;

    // Sets the CORS headers; it answers OPTIONS itself (returns false).
    bool CORSMiddleware(const Request& req, Response& res) const;
    // The gate of the change routes: with a token loaded, the request must carry it as
    // "Authorization: Bearer <token>" (401 otherwise, 429 while its address has sent too many wrong
    // ones).
    bool AuthorizeChange(const server::http::request_header<>& head, std::string_view path,
                         std::string_view remote, Response& res);
    // Registers the route table and the static file handler.
    void setupRoutes(server::Router& router);

    void HealthHandler(const Request& req, Response& res) const;
    void StatusHandler(const Request& req, Response& res) const;
    void GetConfigHandler(const Request& req, Response& res);
    void CreateConfigHandler(const Request& req, Response& res);
    void UpdateConfigHandler(const Request& req, Response& res);
    void GetConfigYamlHandler(const Request& req, Response& res) const;
    void UpdateConfigYamlHandler(const Request& req, Response& res);
    void GetDnsmasqConfigHandler(const Request& req, Response& res) const;
    void RestartDnsmasqHandler(const Request& req, Response& res);
    // Answers whether the written dnsmasq.conf awaits a restart, and how the last restart went.
    void DnsmasqStatusHandler(const Request& req, Response& res) const;
    void DownloadPXEAssetsHandler(const Request& req, Response& res) const;
    // Lists the boot assets: whether each exists, its size and time.
    void PXEStatusHandler(const Request& req, Response& res) const;

    // Set once by the entry point, before serving starts.
    BootListener Boot;

    const std::chrono::system_clock::time_point StartTime;
    data::Manager& DataManager;
    dnsmasq::ConfigGenerator DnsmasqManager;
    dnsmasq::Checker DnsmasqCheck = dnsmasq::Checker::Find();
    auth::Token APIToken;

private:
    Result<void> downloadTalosAssets(const config::Config& cfg) const;
    // Logs when dnsmasq would refuse the text just written.
    void warnIfRejected(const std::string& text) const;
    // Whether a change request may come from where it does: not from another site while development
    // mode runs without a token (its Origin or Host is not this server's).
    bool sameOrigin(const server::http::request_header<>& head) const;

    Endpoints endpoints_;
    mutable std::atomic<bool> downloading_{false};  // an asset download is under way
    auth::Limiter limiter_;
    std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
    state::Store store_{DnsmasqManager};
    dnsmasq::RestartRecord restarts_;
    std::string listenHost_;
    uint16_t listenPort_ = 0;
};

// The file naming the Talos version and schematic of the boot assets.
std::string FetchedRecordPath(const std::string& assetsDir);

// Answers status with a JSON object: `message`, the fixed text of the failure, and `detail`, its
// reason (bounded, control characters replaced).
void Failure(Response& res, std::string_view message, std::string_view detail,
             unsigned status = 500);

// Writes a duration the way the platform's duration type prints itself ("1h2m3.5s", "4m0.25s",
// "350ms").
std::string FormatDuration(std::chrono::nanoseconds d);

inline constexpr std::string_view kNoConfiguration =
    "No configuration available. Please configure the system first.";

}  // namespace central::handlers
