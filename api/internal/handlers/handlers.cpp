#include "api/internal/handlers/handlers.hpp"

#include <cstdlib>

#include "api/internal/base/file.hpp"
#include "api/internal/base/json.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/server/static.hpp"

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

std::string warningJSON(std::string_view warning) {
    json::Writer w;
    w.BeginObject().Key("status").String("saved_with_warnings").Key("warning").String(warning).EndObject();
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

App::App(std::chrono::system_clock::time_point startTime, data::Manager& dataManager, Endpoints endpoints)
    : StartTime(startTime), DataManager(dataManager), endpoints_(std::move(endpoints)) {}

std::shared_ptr<const config::Config> App::Config() const {
    std::lock_guard lock(configMu_);
    return config_;
}

void App::SetConfig(std::shared_ptr<const config::Config> cfg) {
    std::lock_guard lock(configMu_);
    config_.swap(cfg);
    // The old document is released outside the lock (cfg holds it now).
}

namespace {

void setCORSHeaders(Response& res) {
    res.Set("Access-Control-Allow-Origin", "*");
    res.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    res.Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

// addressOf is the address part of "address:port" or "[v6 address]:port".
std::string_view addressOf(std::string_view remote) {
    auto colon = remote.rfind(':');
    return colon == std::string_view::npos ? remote : remote.substr(0, colon);
}

}  // namespace

bool App::CORSMiddleware(const Request& req, Response& res) const {
    setCORSHeaders(res);
    if (req.msg.method() == http::verb::options) {
        res.status = 200;
        return false;
    }
    return true;
}

bool App::AuthorizeChange(const http::request_header<>& head, std::string_view path, std::string_view remote,
                          Response& res) {
    if (!APIToken.Enabled()) return true;
    std::string_view address = addressOf(remote);
    // A refused answer still carries the CORS headers, so a browser client can read it.
    if (limiter_.Blocked(address)) {
        setCORSHeaders(res);
        Error(res, "Too Many Requests", 429);
        return false;
    }
    auto field = head.find(http::field::authorization);
    std::optional<std::string_view> presented;
    if (field != head.end()) presented = auth::BearerToken(field->value());
    if (presented && APIToken.Matches(*presented)) return true;
    setCORSHeaders(res);
    // Only guesses count towards the limit; a request without a token is no guess.
    if (presented) {
        int failures = limiter_.Fail(address);
        if (failures > auth::Limiter::kAllowed) {
            if (failures == auth::Limiter::kAllowed + 1)
                log::Print("Too many wrong API tokens from " + std::string(address) + ": changes refused for the rest of the minute");
            Error(res, "Too Many Requests", 429);
            return false;
        }
    }
    log::Print("Unauthorized " + std::string(head.method_string()) + " " + std::string(path) + " from " + std::string(remote));
    Error(res, "Unauthorized", 401);
    res.Set("WWW-Authenticate", "Bearer");
    return false;
}

void App::setupRoutes(server::Router& router) {
    using V = http::verb;
    auto bind = [this](auto method) {
        return [this, method](const Request& req, Response& res) { (this->*method)(req, res); };
    };
    constexpr auto change = server::Access::Change;
    router.Middleware([this](const Request& req, Response& res) { return CORSMiddleware(req, res); });
    router.Guard([this](const http::request_header<>& head, std::string_view path, std::string_view remote, Response& res) {
        return AuthorizeChange(head, path, remote, res);
    });
    router.Add(V::get, "/api/v1/health", Dispatch::Inline, bind(&App::HealthHandler));
    router.Add(V::get, "/api/v1/config", Dispatch::Inline, bind(&App::GetConfigHandler));
    router.Add(V::put, "/api/v1/config", Dispatch::Blocking, bind(&App::UpdateConfigHandler), change);
    router.Add(V::post, "/api/v1/config", Dispatch::Blocking, bind(&App::CreateConfigHandler), change);
    router.Add(V::get, "/api/v1/config/yaml", Dispatch::Inline, bind(&App::GetConfigYamlHandler));
    router.Add(V::put, "/api/v1/config/yaml", Dispatch::Blocking, bind(&App::UpdateConfigYamlHandler), change);
    router.Add(V::get, "/api/v1/dnsmasq/config", Dispatch::Inline, bind(&App::GetDnsmasqConfigHandler));
    router.Add(V::post, "/api/v1/dnsmasq/restart", Dispatch::Long, bind(&App::RestartDnsmasqHandler), change);
    router.Add(V::post, "/api/v1/pxe/assets", Dispatch::Long, bind(&App::DownloadPXEAssetsHandler), change);
    router.Add(V::get, "/api/v1/pxe/status", Dispatch::Inline, bind(&App::PXEStatusHandler));
    router.Add(V::get, "/api/status", Dispatch::Inline, bind(&App::StatusHandler));
    auto files = std::make_shared<server::StaticFiles>("./static/");
    router.Fallback(Dispatch::Inline, [files](const Request& req, Response& res) { files->Serve(req, res); });
}

void App::HealthHandler(const Request&, Response& res) const {
    static const std::string body = [] {
        json::Writer w;
        w.BeginObject().Key("service").String("ostra-cloud-central").Key("status").String("healthy").EndObject();
        return w.Line();
    }();
    WriteJSON(res, body);
}

void App::StatusHandler(const Request&, Response& res) const {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    json::Writer w;
    w.BeginObject()
        .Key("status").String("running")
        .Key("timestamp").Int(ms)
        .Key("uptime").String(FormatDuration(std::chrono::steady_clock::now() - steadyStart_))
        .Key("version").String("1.0.0")
        .EndObject();
    WriteJSON(res, w.Line());
}

void App::GetConfigHandler(const Request&, Response& res) {
    res.Set("Content-Type", "application/json");
    auto loaded = config::Load(DataManager.GetPaths().ConfigFile);
    json::Writer w;
    if (!loaded) {
        log::Print("Failed to load config from file: " + loaded.error().message);
        w.BeginObject()
            .Key("configured").Bool(false)
            .Key("message").String("No configuration found. Please POST a configuration to /api/v1/config to get started.")
            .EndObject();
        return WriteJSON(res, w.Line());
    }
    auto cfg = std::make_shared<const config::Config>(std::move(*loaded));
    SetConfig(cfg);
    if (!config::IsEmpty(cfg.get())) {
        std::string body = "{\"config\":" + config::ToJSON(*cfg) + ",\"configured\":true}\n";
        return WriteJSON(res, std::move(body));
    }
    w.BeginObject()
        .Key("configured").Bool(false)
        .Key("message").String("Configuration is incomplete. Please complete the setup.")
        .EndObject();
    WriteJSON(res, w.Line());
}

void App::CreateConfigHandler(const Request& req, Response& res) {
    if (auto current = Config(); !config::IsEmpty(current.get()))
        return Error(res, "Configuration already exists. Use PUT to update.", 409);
    auto decoded = config::FromJSON(req.msg.body());
    if (!decoded) return Error(res, "Invalid JSON", 400);
    config::ApplyDefaults(*decoded);
    auto cfg = std::make_shared<const config::Config>(std::move(*decoded));
    SetConfig(cfg);
    if (auto st = config::Save(*cfg, DataManager.GetPaths().ConfigFile); !st) {
        log::Print("Failed to save config: " + st.error().message);
        return Error(res, "Failed to save config", 500);
    }
    WriteJSON(res, statusJSON("created"));
}

void App::UpdateConfigHandler(const Request& req, Response& res) {
    if (auto current = Config(); config::IsEmpty(current.get()))
        return Error(res, "No configuration exists. Use POST to create initial configuration.", 404);
    auto decoded = config::FromJSON(req.msg.body());
    if (!decoded) return Error(res, "Invalid JSON", 400);
    auto cfg = std::make_shared<const config::Config>(std::move(*decoded));
    SetConfig(cfg);
    auto paths = DataManager.GetPaths();
    if (auto st = config::Save(*cfg, paths.ConfigFile); !st) {
        log::Print("Failed to save config: " + st.error().message);
        return Error(res, "Failed to save config", 500);
    }
    if (auto st = DnsmasqManager.WriteConfig(*cfg, paths.DnsmasqConf); !st) {
        log::Print("Failed to update dnsmasq config: " + st.error().message);
        return Error(res, "Failed to update dnsmasq config", 500);
    }
    warnIfRejected(paths.DnsmasqConf);
    WriteJSON(res, statusJSON("updated"));
}

void App::GetConfigYamlHandler(const Request& req, Response& res) const {
    if (req.msg.method() != http::verb::get) return Error(res, "Method not allowed", 405);
    bool missing = false;
    auto bytes = file::ReadAll(DataManager.GetPaths().ConfigFile, &missing);
    if (!bytes) {
        if (missing) return Error(res, "Configuration file not found", 404);
        log::Print("Failed to read config file: " + bytes.error().message);
        return Error(res, "Failed to read configuration file", 500);
    }
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = std::move(*bytes);
}

void App::UpdateConfigYamlHandler(const Request& req, Response& res) {
    if (req.msg.method() != http::verb::put) return Error(res, "Method not allowed", 405);
    auto paths = DataManager.GetPaths();
    if (auto st = file::WriteAtomic(paths.ConfigFile, req.msg.body(), 0644); !st) {
        log::Print("Failed to write config file: " + st.error().message);
        return Error(res, "Failed to write configuration file", 500);
    }
    auto loaded = config::Load(paths.ConfigFile);
    if (!loaded) {
        log::Print("Warning: Saved YAML config but failed to parse it: " + loaded.error().message);
        return WriteJSON(res, warningJSON("Configuration saved but contains validation errors: " + loaded.error().message));
    }
    auto cfg = std::make_shared<const config::Config>(std::move(*loaded));
    SetConfig(cfg);
    if (auto st = DnsmasqManager.WriteConfig(*cfg, paths.DnsmasqConf); !st) {
        log::Print("Warning: Failed to update dnsmasq config: " + st.error().message);
        return WriteJSON(res, warningJSON("Configuration saved but failed to update dnsmasq config: " + st.error().message));
    }
    warnIfRejected(paths.DnsmasqConf);
    WriteJSON(res, statusJSON("updated"));
}

void App::warnIfRejected(const std::string& dnsmasqConf) const {
    if (auto st = DnsmasqCheck.Check(dnsmasqConf); !st)
        log::Print("Warning: dnsmasq rejects the generated configuration: " + st.error().message);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
    int64_t count = d.count();
    bool neg = count < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-(count + 1)) + 1 : static_cast<uint64_t>(count);
    std::string rev;  // built backwards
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
                integer(u);
            }
        }
    }
    if (neg) rev += '-';
    return std::string(rev.rbegin(), rev.rend());
}

}  // namespace central::handlers
