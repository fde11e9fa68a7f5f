#include "api/internal/base/json.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/handlers/handlers.hpp"

namespace central::handlers {

void App::GetDnsmasqConfigHandler(const Request&, Response& res) const {
    auto cfg = Config();
    if (config::IsEmpty(cfg.get())) return server::Error(res, kNoConfiguration, 412);
    res.Set("Content-Type", "text/plain");
    res.body = DnsmasqManager.Generate(*cfg);
}

void App::RestartDnsmasqHandler(const Request&, Response& res) const {
    auto cfg = Config();
    if (config::IsEmpty(cfg.get())) return server::Error(res, kNoConfiguration, 412);
    std::string path = DataManager.GetPaths().DnsmasqConf;
    if (auto st = DnsmasqManager.WriteConfig(*cfg, path); !st) {
        log::Print("Failed to update dnsmasq config: " + st.error().message);
        return server::Error(res, "Failed to update dnsmasq config", 500);
    }
    // A file dnsmasq refuses would take DNS and DHCP down with the restart: the running
    // service keeps its configuration instead.
    if (auto st = DnsmasqCheck.Check(path); !st) {
        log::Print("Failed to restart dnsmasq: dnsmasq rejects the configuration: " + st.error().message);
        return server::Error(res, "Failed to restart dnsmasq service", 500);
    }
    if (auto st = DnsmasqManager.RestartService(); !st) {
        log::Print("Failed to restart dnsmasq: " + st.error().message);
        return server::Error(res, "Failed to restart dnsmasq service", 500);
    }
    json::Writer w;
    w.BeginObject().Key("status").String("restarted").EndObject();
    server::WriteJSON(res, w.Line());
}

}  // namespace central::handlers
