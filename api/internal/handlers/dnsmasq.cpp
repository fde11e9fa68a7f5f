/*
 * Answers the dnsmasq routes: the text the current configuration would generate, a restart, and
 * the state of the last restart. A restart has the store write the file, tests that same text,
 * restarts the service and notes the outcome in restarts_, which the status answer is built from.
 */
#include "api/internal/base/json.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/handlers/handlers.hpp"

namespace central::handlers {

void App::GetDnsmasqConfigHandler(const Request&, Response& res) const {
    auto cfg = Config();
    // Must come before the dereference below: without a configuration there is nothing to generate
    // from.
    if (config::IsEmpty(cfg.get())) return server::Error(res, kNoConfiguration, 412);
    res.Set("Content-Type", "text/plain");
    res.body = DnsmasqManager.Generate(*cfg);
}

void App::RestartDnsmasqHandler(const Request&, Response& res) {
    auto change = store_.WriteDnsmasq();
    if (change.failed == state::Change::Failed::Missing)
        return server::Error(res, kNoConfiguration, 412);
    if (!change.ok()) {
        log::Print("Failed to update dnsmasq config: " + change.error.message());
        return Failure(res, "Failed to update dnsmasq config", change.error.message());
    }
    auto failed = [&](const std::string& reason) {
        log::Print("Failed to restart dnsmasq: " + reason);
        // The null text leaves the record of the last successful restart's file alone, so the
        // status keeps comparing against what that restart used.
        restarts_.Record(false, reason, nullptr);
        Failure(res, "Failed to restart dnsmasq service", reason);
    };
    // A file dnsmasq refuses would take DNS and DHCP down with the restart: the running
    // service keeps its configuration instead.
    auto paths = DataManager.GetPaths();
    if (auto st = DnsmasqCheck.CheckText(change.dnsmasq, paths.DnsmasqConf, paths.DataDir); !st)
        return failed("dnsmasq rejects the configuration: " + st.error().message());
    if (auto st = DnsmasqManager.RestartService(); !st) return failed(st.error().message());
    // Stored whole, since the status compares it byte for byte with the file.
    restarts_.Record(true, "", &change.dnsmasq);
    json::Writer w;
    w.BeginObject().Key("status").String("restarted").EndObject();
    server::WriteJSON(res, w.Line());
}

void App::DnsmasqStatusHandler(const Request&, Response& res) const {
    server::WriteJSON(res, restarts_.StatusJSON(DataManager.GetPaths().DnsmasqConf));
}

}  // namespace central::handlers
