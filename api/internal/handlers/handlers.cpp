/*
 * Carries the application's HTTP side: it registers the routes, decides who may change something,
 * and answers the health, status and configuration requests. A change first passes
 * AuthorizeChange, which judges the request head; its handler then parses the body and leaves the
 * decision and the writing to store_, whose Change result is translated into a status and message.
 * The origin rule relies on the address given to Listening, and DefaultHost relies on the mode and
 * the token, so these must be settled before requests are served. Failure and FormatDuration shape
 * error details and the uptime for people to read.
 */
#include "api/internal/handlers/handlers.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/server/static.hpp"
#include "internal/base/text.hpp"

namespace central::handlers {
namespace {

namespace http = server::http;
using server::Dispatch;
using server::Error;
using server::WriteJSON;

std::string statusJSON(std::string_view status) {
    json::Writer w;
    w.BeginObject().Key("status").String(status).EndObject();
    return w.Line();
}

constexpr std::string_view kForeignOrigin =
    "Forbidden: without an API token, changes are accepted only from this server's own page";

std::string warningJSON(std::string_view warning) {
    json::Writer w;
    w.BeginObject()
        .Key("status")
        .String("saved_with_warnings")
        .Key("warning")
        .String(warning)
        .EndObject();
    return w.Line();
}

}  // namespace

Endpoints Endpoints::FromEnvironment() {
    Endpoints e;
    auto take = [](const char* name, std::string& out) {
        const char* v = std::getenv(name);
        if (v && *v) {
            out = v;
            while (!out.empty() && out.back() == '/') out.pop_back();
        }
    };
    take("OSTRA_IMAGE_FACTORY_URL", e.imageFactory);
    take("OSTRA_PXE_FACTORY_URL", e.pxeFactory);
    take("OSTRA_IPXE_URL", e.ipxe);
    return e;
}

App::App(std::chrono::system_clock::time_point startTime, data::Manager& dataManager,
         Endpoints endpoints)
    : StartTime(startTime), DataManager(dataManager), endpoints_(std::move(endpoints)) {}

// The result speaks for the configuration alone: a restart record that cannot be read does not
// stop the start. DefaultHost is evaluated here, so the mode and the API token have to be set
// beforehand.
Result<void> App::OpenConfiguration() {
    auto paths = DataManager.GetPaths();
    restarts_.Open(data::JoinPath(paths.DataDir, "dnsmasq-restart.json"));
    return store_.Open(paths.ConfigFile, paths.DnsmasqConf, DefaultHost());
}

// sameOrigin compares the Host and Origin headers with these values, so they must be the address
// and port really listened on. They are stored without a lock, hence before requests are handled.
void App::Listening(std::string host, uint16_t port) {
    listenHost_ = std::move(host);
    listenPort_ = port;
}

// Development mode without a token stays on loopback, because changes then need no credentials; a
// token or production mode gives the general default.
std::string_view App::DefaultHost() const {
    return DataManager.IsDevelopment() && !APIToken.Enabled() ? std::string_view("127.0.0.1")
                                                              : config::kDefaultHost;
}

namespace {

void setCORSHeaders(Response& res) {
    res.Set("Access-Control-Allow-Origin", "*");
    res.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

// The address part of "address:port" or "[v6 address]:port".
std::string_view addressOf(std::string_view remote) {
    // The last colon is the one before the port, so "[::1]:5000" gives "[::1]". Dropping the port
    // lets the limiter count a peer across its connections, which each use another port.
    auto colon = remote.rfind(':');
    return colon == std::string_view::npos ? remote : remote.substr(0, colon);
}

}  // namespace

// False means that the answer is already filled in, as it is for every OPTIONS request; other
// methods get the headers and go on to their handler.
bool App::CORSMiddleware(const Request& req, Response& res) const {
    setCORSHeaders(res);
    if (req.msg.method() == http::verb::options) {
        // Without a token, another site's page must not even be told it may send changes.
        if (!sameOrigin(req.msg.base())) {
            Error(res, kForeignOrigin, 403);
            return false;
        }
        res.status = 200;
        return false;
    }
    return true;
}

namespace {

// The casts matter: std::tolower is undefined for a negative char other than EOF, and header bytes
// above 0x7F can be negative.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Parses "host[:port]" ("[v6]:port" too); port 80 when none is given.
bool splitAuthority(std::string_view authority, std::string_view& host, unsigned& port) {
    port = 80;
    size_t colon = authority.rfind(':');
    // A colon followed by "]" lies inside an IPv6 literal: "[::1]" has no port and keeps 80, while
    // "[::1]:5055" is split at its last colon.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        // Five digits at most keep the sum at 99999, far from overflow. Values above 65535 get
        // through here but cannot equal the port given to Listening, which is 16 bits wide.
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        authority = authority.substr(0, colon);
    }
    host = authority;
    return !host.empty();
}

}  // namespace

// Applies only in development mode without a token; otherwise the token, or the production setup,
// governs and everything passes. Origin and Host are each tested when present, and a request with
// neither, as a simple command-line client may send, is accepted. Host is tested as well because a
// page under a foreign name that resolves to this machine would send an Origin and a Host that
// agree with each other.
bool App::sameOrigin(const http::request_header<>& head) const {
    if (!DataManager.IsDevelopment() || APIToken.Enabled()) return true;
    auto cfg = Config();
    auto own = [&](std::string_view authority) {
        std::string_view host;
        unsigned port = 0;
        // The port has to match too: another service on the same machine is a different origin.
        if (!splitAuthority(authority, host, port) || port != listenPort_) return false;
        if (equalFold(host, "localhost") || host == "127.0.0.1" || host == "[::1]") return true;
        // A server bound to all interfaces has no single host name to compare with, so only the
        // loopback names and the configured DNS address count as its own.
        bool wildcard = listenHost_.empty() || listenHost_ == "0.0.0.0" || listenHost_ == "::";
        if (!wildcard && (equalFold(host, listenHost_) || host == "[" + listenHost_ + "]"))
            return true;
        // cfg is null as long as no configuration is loaded, so it is tested before its fields are
        // read.
        return cfg && !cfg->Zirer.DNS.IP.empty() && equalFold(host, cfg->Zirer.DNS.IP);
    };
    if (auto origin = head.find(http::field::origin); origin != head.end()) {
        std::string_view value = origin->value();
        if (!value.starts_with("http://") || !own(value.substr(7))) return false;
    }
    if (auto host = head.find(http::field::host); host != head.end() && !own(host->value()))
        return false;
    return true;
}

// The order of the tests is the rule: origin first, then the limiter, then the token. A blocked
// address is turned away before its token is looked at, so even the right token gets 429 until the
// block ends. True lets the request continue; false means that res holds the refusal.
bool App::AuthorizeChange(const http::request_header<>& head, std::string_view path,
                          std::string_view remote, Response& res) {
    if (!sameOrigin(head)) {
        setCORSHeaders(res);
        log::Print("Refused " + std::string(head.method_string()) + " " + std::string(path) +
                   " from " + std::string(remote) +
                   ": it does not come from this server's own page");
        Error(res, kForeignOrigin, 403);
        return false;
    }
    if (!APIToken.Enabled()) return true;
    std::string_view address = addressOf(remote);
    // A refused answer still carries the CORS headers, so a browser client can read it.
    if (limiter_.Blocked(address)) {
        setCORSHeaders(res);
        Error(res, "Too Many Requests", 429);
        return false;
    }
    auto field = head.find(http::field::authorization);
    // Stays empty without an Authorization header or when the header yields no bearer token; such
    // requests get 401 below and are not counted.
    std::optional<std::string_view> presented;
    if (field != head.end()) presented = auth::BearerToken(field->value());
    if (presented && APIToken.Matches(*presented)) return true;
    setCORSHeaders(res);
    // Only guesses count towards the limit; a request without a token is no guess.
    if (presented) {
        int failures = limiter_.Fail(address);
        // Up to kAllowed wrong tokens are answered 401. The next one gets 429 and writes the log
        // line; the equality test keeps further ones, which may arrive in parallel, from repeating
        // it.
        if (failures > auth::Limiter::kAllowed) {
            if (failures == auth::Limiter::kAllowed + 1)
                log::Print("Too many wrong API tokens from " + std::string(address) +
                           ": changes refused for the rest of the minute");
            Error(res, "Too Many Requests", 429);
            return false;
        }
    }
    log::Print("Unauthorized " + std::string(head.method_string()) + " " + std::string(path) +
               " from " + std::string(remote));
    Error(res, "Unauthorized", 401);
    res.Set("WWW-Authenticate", "Bearer");
    return false;
}

// Every PUT and POST route here is registered with change and no GET route is, so a new route that
// writes something needs it as well. The Dispatch value separates quick reads from work that waits
// on files, the service or long downloads.
void App::setupRoutes(server::Router& router) {
    using V = http::verb;
    auto bind = [this](auto method) {
        // Keeps a plain this pointer, so the App must outlive the router that holds these
        // callables.
        return [this, method](const Request& req, Response& res) { (this->*method)(req, res); };
    };
    constexpr auto change = server::Access::Change;
    router.Middleware(
        [this](const Request& req, Response& res) { return CORSMiddleware(req, res); });
    router.Guard([this](const http::request_header<>& head, std::string_view path,
                        std::string_view remote,
                        Response& res) { return AuthorizeChange(head, path, remote, res); });
    router.Add(V::get, "/api/v1/health", Dispatch::Inline, bind(&App::HealthHandler));
    router.Add(V::get, "/api/v1/config", Dispatch::Inline, bind(&App::GetConfigHandler));
    router.Add(V::put, "/api/v1/config", Dispatch::Blocking, bind(&App::UpdateConfigHandler),
               change);
    router.Add(V::post, "/api/v1/config", Dispatch::Blocking, bind(&App::CreateConfigHandler),
               change);
    router.Add(V::get, "/api/v1/config/yaml", Dispatch::Inline, bind(&App::GetConfigYamlHandler));
    router.Add(V::put, "/api/v1/config/yaml", Dispatch::Blocking,
               bind(&App::UpdateConfigYamlHandler), change);
    router.Add(V::get, "/api/v1/dnsmasq/config", Dispatch::Inline,
               bind(&App::GetDnsmasqConfigHandler));
    router.Add(V::get, "/api/v1/dnsmasq/status", Dispatch::Inline,
               bind(&App::DnsmasqStatusHandler));
    router.Add(V::post, "/api/v1/dnsmasq/restart", Dispatch::Service,
               bind(&App::RestartDnsmasqHandler), change);
    router.Add(V::post, "/api/v1/pxe/assets", Dispatch::Long, bind(&App::DownloadPXEAssetsHandler),
               change);
    router.Add(V::get, "/api/v1/pxe/status", Dispatch::Inline, bind(&App::PXEStatusHandler));
    router.Add(V::get, "/api/status", Dispatch::Inline, bind(&App::StatusHandler));
    // The path is relative, so it depends on the directory the server was started in. The lambda
    // shares ownership, which keeps the object alive after this method returns.
    auto files = std::make_shared<server::StaticFiles>("./static/");
    router.Fallback(Dispatch::Inline,
                    [files](const Request& req, Response& res) { files->Serve(req, res); });
}

void App::HealthHandler(const Request&, Response& res) const {
    // Built by the first request and reused; the initialization of a local static is thread-safe.
    static const std::string body = [] {
        json::Writer w;
        w.BeginObject()
            .Key("service")
            .String("ostra-cloud-central")
            .Key("status")
            .String("healthy")
            .EndObject();
        return w.Line();
    }();
    WriteJSON(res, body);
}

void App::StatusHandler(const Request&, Response& res) const {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    json::Writer w;
    w.BeginObject()
        .Key("status")
        .String("running")
        .Key("timestamp")
        .Int(ms)
        .Key("uptime")
        .String(FormatDuration(std::chrono::steady_clock::now() - steadyStart_))
        .Key("version")
        .String("1.0.0")
        .EndObject();
    WriteJSON(res, w.Line());
}

// A file that cannot be loaded and one that is incomplete are both answered with "configured":
// false instead of an error, so the page can offer the setup; only the message differs, and the
// load failure is logged.
void App::GetConfigHandler(const Request&, Response& res) {
    res.Set("Content-Type", "application/json");
    auto loaded = store_.Refresh(DefaultHost());
    json::Writer w;
    if (!loaded) {
        log::Print("Failed to load config from file: " + loaded.error().message());
        w.BeginObject()
            .Key("configured")
            .Bool(false)
            .Key("message")
            .String(
                "No configuration found. Please POST a configuration to /api/v1/config to get started.")
            .EndObject();
        return WriteJSON(res, w.Line());
    }
    const auto& cfg = *loaded;
    if (!config::IsEmpty(cfg.get())) {
        // As loading the file gives it: the defaults filled in.
        config::Config shown = *cfg;
        // Works on a copy: the loaded configuration is shared with other requests, and the
        // defaults must not leak into it.
        config::ApplyDefaults(shown, DefaultHost());
        // ToJSON already returns encoded JSON, so it is spliced in as it is; passing it through
        // String would quote it a second time.
        std::string body = "{\"config\":" + config::ToJSON(shown) + ",\"configured\":true}\n";
        return WriteJSON(res, std::move(body));
    }
    w.BeginObject()
        .Key("configured")
        .Bool(false)
        .Key("message")
        .String("Configuration is incomplete. Please complete the setup.")
        .EndObject();
    WriteJSON(res, w.Line());
}

void App::CreateConfigHandler(const Request& req, Response& res) {
    if (auto current = Config(); !config::IsEmpty(current.get()))
        return Error(res, "Configuration already exists. Use PUT to update.", 409);
    auto patch = config::Patch::FromJSON(req.msg.body());
    if (!patch) return Error(res, "Invalid JSON", 400);
    // The check above is a quick answer; the store decides again under its lock.
    auto change = store_.Create(*patch, DefaultHost());
    // Two simultaneous requests can both pass the first check; the one that loses in the store
    // gets the same 409.
    if (change.failed == state::Change::Failed::Exists)
        return Error(res, "Configuration already exists. Use PUT to update.", 409);
    if (!change.ok()) {
        log::Print("Failed to save config: " + change.error.message());
        return Failure(res, "Failed to save config", change.error.message());
    }
    WriteJSON(res, statusJSON("created"));
}

void App::UpdateConfigHandler(const Request& req, Response& res) {
    // Answers the common case before the body is parsed. The configuration can still change until
    // the store acts, which is why Missing is handled again below.
    if (auto current = Config(); config::IsEmpty(current.get()))
        return Error(res, "No configuration exists. Use POST to create initial configuration.",
                     404);
    auto patch = config::Patch::FromJSON(req.msg.body());
    if (!patch) return Error(res, "Invalid JSON", 400);
    auto change = store_.Update(*patch, DefaultHost());
    // Without a default label, compilers can warn here when a new kind of failure is added.
    switch (change.failed) {
        case state::Change::Failed::Nothing: break;
        case state::Change::Failed::Missing:
        case state::Change::Failed::Exists:
            return Error(res, "No configuration exists. Use POST to create initial configuration.",
                         404);
        case state::Change::Failed::Config:
            log::Print("Failed to save config: " + change.error.message());
            return Failure(res, "Failed to save config", change.error.message());
        case state::Change::Failed::Dnsmasq:
            log::Print("Failed to update dnsmasq config: " + change.error.message());
            return Failure(res, "Failed to update dnsmasq config", change.error.message());
    }
    // A rejection is only logged and the client still reads "updated". The restart handler makes
    // the same check and refuses there, so the running service is not touched.
    warnIfRejected(change.dnsmasq);
    WriteJSON(res, statusJSON("updated"));
}

// Sends the file's own bytes, not the loaded configuration, so comments and formatting in it reach
// the editor unchanged. The missing flag tells an absent file (404) from one that cannot be read.
void App::GetConfigYamlHandler(const Request& req, Response& res) const {
    if (req.msg.method() != http::verb::get) return Error(res, "Method not allowed", 405);
    bool missing = false;
    auto bytes = file::ReadAll(DataManager.GetPaths().ConfigFile, &missing);
    if (!bytes) {
        if (missing) return Error(res, "Configuration file not found", 404);
        log::Print("Failed to read config file: " + bytes.error().message());
        return Failure(res, "Failed to read configuration file", bytes.error().message());
    }
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = std::move(*bytes);
}

void App::UpdateConfigYamlHandler(const Request& req, Response& res) {
    if (req.msg.method() != http::verb::put) return Error(res, "Method not allowed", 405);
    // Text the loader refuses would leave the next start without a configuration: it is
    // refused, and the file keeps the last good document.
    auto parsed = config::ParseYAML(req.msg.body());
    if (!parsed) return Error(res, "Invalid YAML: " + parsed.error().message(), 400);
    // Both forms are handed over: the text as it was sent and the result of parsing it, which is
    // moved and must not be used afterwards.
    auto change = store_.ReplaceText(req.msg.body(), std::move(*parsed), DefaultHost());
    if (change.failed == state::Change::Failed::Config) {
        log::Print("Failed to write config file: " + change.error.message());
        return Failure(res, "Failed to write configuration file", change.error.message());
    }
    // Unlike in UpdateConfigHandler, this is a warning in a normal answer: the configuration
    // itself is saved, and an error would suggest that the edit was lost.
    if (change.failed == state::Change::Failed::Dnsmasq) {
        log::Print("Warning: Failed to update dnsmasq config: " + change.error.message());
        return WriteJSON(res,
                         warningJSON("Configuration saved but failed to update dnsmasq config: " +
                                     change.error.message()));
    }
    warnIfRejected(change.dnsmasq);
    WriteJSON(res, statusJSON("updated"));
}

// Also silent when no dnsmasq is installed, as CheckText then reports success.
void App::warnIfRejected(const std::string& text) const {
    auto paths = DataManager.GetPaths();
    if (auto st = DnsmasqCheck.CheckText(text, paths.DnsmasqConf, paths.DataDir); !st)
        log::Print("Warning: dnsmasq rejects the generated configuration: " + st.error().message());
}

void Failure(Response& res, std::string_view message, std::string_view detail, unsigned status) {
    // The reason is shown whole by the page, so it is bounded here.
    constexpr size_t kMaxDetail = 4096;
    std::string clean =
        ostra::base::ReplaceControls(detail.substr(0, kMaxDetail), ostra::base::Layout::Keep);
    // Looks at the original length, since clean was made from text already cut. The cut can split
    // a UTF-8 character: if E2 80 remain of the three bytes E2 80 A6, the loop drops 80 and the
    // lead-byte test drops E2. A character that ended exactly at the cut is dropped as well, which
    // costs one character but never leaves half of one.
    if (detail.size() > kMaxDetail) {
        // Cut on a character boundary.
        while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80)
            clean.pop_back();
        if (!clean.empty() && static_cast<unsigned char>(clean.back()) >= 0xC0) clean.pop_back();
        clean += "…";
    }
    json::Writer w;
    w.BeginObject().Key("detail").String(clean).Key("message").String(message).EndObject();
    WriteJSON(res, w.Line(), status);
    res.Set("X-Content-Type-Options", "nosniff");
    // Drops a file an earlier step may have attached, so that the JSON is the answer.
    res.file.reset();
}

// Writes the digits from the right into rev and reverses them at the end. For 1500000000 ns, rev
// receives "s", frac(9) skips eight zeros and adds "5.", and integer adds "1": "s5.1" becomes
// "1.5s". Larger units appear only when reached, but the smaller ones are then kept: 90 s gives
// "1m30s" and 3600 s gives "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
    int64_t count = d.count();
    bool neg = count < 0;
    // Adding 1 before negating avoids overflow for the smallest int64_t, whose negation does not
    // fit. For -5 it gives -(-4) + 1 = 5.
    uint64_t u = neg ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
    std::string rev;  // built backwards
    // Takes prec decimal digits off u and leaves the whole part in it. Zeros are skipped until a
    // digit other than 0 appears, and without one the point is left out too: with prec 3, 1500
    // adds "5." and leaves 1, while 2000 adds nothing and leaves 2.
    auto frac = [&](int prec) {
        bool print = false;
        for (int i = 0; i < prec; ++i) {
            int digit = static_cast<int>(u % 10);
            print = print || digit != 0;
            if (print) rev += static_cast<char>('0' + digit);
            u /= 10;
        }
        if (print) rev += '.';
    };
    auto integer = [&](uint64_t v) {
        if (v == 0) rev += '0';
        while (v > 0) {
            rev += static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    // Below one second a single unit is used, and prec is the number of decimal digits between
    // nanoseconds and that unit: 2500000 ns becomes "2.5ms".
    if (u < 1000000000ULL) {
        if (u == 0) return "0s";
        int prec;
        rev += 's';
        if (u < 1000ULL) {
            prec = 0;
            rev += 'n';
        } else if (u < 1000000ULL) {
            prec = 3;
            rev += "\xb5\xc2";  // "µ" reversed byte-wise
        } else {
            prec = 6;
            rev += 'm';
        }
        frac(prec);
        integer(u);
    } else {
        rev += 's';
        frac(9);
        integer(u % 60);
        u /= 60;
        if (u > 0) {
            rev += 'm';
            integer(u % 60);
            u /= 60;
            if (u > 0) {
                rev += 'h';
                // Hours are the largest unit and are not reduced: 90000 s gives "25h0m0s".
                integer(u);
            }
        }
    }
    if (neg) rev += '-';
    return std::string(rev.rbegin(), rev.rend());
}

}  // namespace central::handlers
