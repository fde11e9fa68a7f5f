#include "api/internal/dnsmasq/config.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "api/internal/base/file.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/base/previous.hpp"
#include "api/internal/base/process.hpp"
#include "api/internal/config/boot.hpp"
#include "internal/base/text.hpp"

namespace central::dnsmasq {
namespace {

// Keeps a value on its line: carriage returns and line feeds are dropped.
std::string oneLine(const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The last non-empty line a program wrote, at most 512 bytes of it.
std::string lastLine(const std::string& output) {
    size_t end = output.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return "";
    size_t start = output.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return ostra::base::ReplaceControls(
        output.substr(start, std::min<size_t>(end + 1 - start, 512)), ostra::base::Layout::Replace);
}

}  // namespace

std::string PreviousPath(const std::string& path) {
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    // dnsmasq reads every file of a conf-dir (Debian's /etc/dnsmasq.d) but those whose
    // name starts with a dot: a plain PATH.prev there would be read as configuration too.
    if (dir.ends_with(".d")) return dir + "/." + path.substr(slash + 1) + ".prev";
    return path + ".prev";
}

std::string ConfigGenerator::Generate(const config::Config& cfg) const {
    const std::string iface = oneLine(cfg.Zirer.Dnsmasq.Interface);
    const std::string dns = oneLine(cfg.Zirer.DNS.IP);
    const std::string domain = oneLine(cfg.Zirer.Domain);
    const std::string internal = oneLine(cfg.Zirer.InternalDomain);
    const std::string endpoint = oneLine(cfg.Cluster.EndpointIP);
    const std::string range = oneLine(cfg.Zirer.DHCPRange);
    const std::string router = oneLine(cfg.Zirer.Router.IP);
    std::string out;
    out.reserve(1024);
    out += "# Configuration file for dnsmasq.\n";
    out += "\n";
    out += "# Basic Settings\n";
    out += "interface=" + iface + "\n";
    out += "listen-address=" + dns + "\n";
    out += "domain-needed\n";
    out += "bogus-priv\n";
    out += "no-resolv\n";
    out += "\n";
    out += "# DNS Local Resolution - Central server handles these domains authoritatively\n";
    out += "local=/" + domain + "/\n";
    out += "address=/" + domain + "/" + endpoint + "\n";
    out += "local=/" + internal + "/\n";
    out += "address=/" + internal + "/" + endpoint + "\n";
    out += "server=1.1.1.1\n";
    out += "server=8.8.8.8\n";
    out += "\n";
    out += "# --- DHCP Settings ---\n";
    out += "dhcp-range=" + range + ",12h\n";
    out += "dhcp-option=3," + router + "\n";
    out += "dhcp-option=6," + dns + "\n";
    out += "\n";
    out += "# --- PXE Booting ---\n";
    out += "enable-tftp\n";
    out += "tftp-root=/var/ftpd\n";
    out += "\n";
    out += "dhcp-match=set:efi-x86_64,option:client-arch,7\n";
    // Some x86-64 UEFI firmware reports architecture 9 (EFI BC) instead of 7.
    out += "dhcp-match=set:efi-x86_64,option:client-arch,9\n";
    out += "dhcp-boot=tag:efi-x86_64,ipxe.efi\n";
    out += "dhcp-boot=tag:!efi-x86_64,undionly.kpxe\n";
    out += "\n";
    out += "dhcp-match=set:efi-arm64,option:client-arch,11\n";
    out += "dhcp-boot=tag:efi-arm64,ipxe-arm64.efi\n";
    out += "\n";
    out += "dhcp-userclass=set:ipxe,iPXE\n";
    out += "dhcp-boot=tag:ipxe,http://" + config::BootURLHost(cfg) + "/boot.ipxe\n";
    out += "\n";
    out += "log-queries\n";
    out += "log-dhcp\n";
    return out;
}

Result<void> ConfigGenerator::WriteConfig(const config::Config& cfg,
                                          const std::string& configPath) const {
    return WriteText(Generate(cfg), configPath);
}

Result<void> ConfigGenerator::WriteText(const std::string& text,
                                        const std::string& configPath) const {
    log::Print("Writing dnsmasq config to: " + configPath);
    // Losing the copy must not stop the write the operator asked for; the log says so.
    if (auto st = file::KeepPrevious(configPath, text, PreviousPath(configPath)); !st)
        log::Print("Warning: could not keep the previous dnsmasq config: " + st.error().message());
    if (auto st = file::WriteAtomic(configPath, text, 0644); !st)
        return failWrap(st.error(), "writing dnsmasq config");
    return {};
}

std::chrono::seconds RestartTimeLimit() {
    const char* v = std::getenv("OSTRA_CENTRAL_RESTART_TIMEOUT");
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        if (*end == '\0' && n > 0 && n <= 3600) return std::chrono::seconds(n);
    }
    return std::chrono::seconds(30);
}

Result<void> ConfigGenerator::RestartService() const {
    // No input and no terminal: sudo must not wait for a password. What it and systemctl
    // say on failure is the reason the operator needs ("a password is required").
    auto limit = RestartTimeLimit();
    process::Options options;
    options.capture = true;
    options.timeout = limit;
    options.env = {"LC_ALL=C"};
    auto exit = process::Run({"sudo", "/usr/bin/systemctl", "restart", "dnsmasq.service"}, options);
    if (!exit) return failWrap(exit.error(), "failed to restart dnsmasq");
    if (exit->timedOut)
        return fail("failed to restart dnsmasq: did not finish within " +
                    std::to_string(limit.count()) + "s");
    if (!exit->Success()) {
        std::string said = lastLine(exit->output);
        return failWrap(Error(exit->Describe() + (said.empty() ? "" : ": " + said)),
                        "failed to restart dnsmasq");
    }
    return {};
}

}  // namespace central::dnsmasq
