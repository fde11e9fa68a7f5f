#include "api/internal/dnsmasq/config.hpp"

#include <sys/stat.h>

#include <mutex>

#include "api/internal/base/file.hpp"
#include "api/internal/base/log.hpp"
#include "api/internal/base/process.hpp"

namespace central::dnsmasq {
namespace {

// oneLine keeps a value on its line: carriage returns and line feeds are dropped.
std::string oneLine(const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Writes of the file are serialised so that the kept copy is always the file a write replaced.
std::mutex writeMu;

// keepPrevious copies the file about to be replaced to PATH.prev, with its permission bits,
// unless the new text is the same (the kept copy then stays the last different one).
Status keepPrevious(const std::string& path, const std::string& text) {
    bool missing = false;
    auto old = file::ReadAll(path, &missing);
    if (!old) return missing ? Status{} : std::unexpected(old.error());
    if (*old == text) return {};
    struct stat st{};
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::string prev = path + ".prev";
    if (auto w = file::WriteAtomic(prev, *old, mode); !w) return w;
    (void)::chmod(prev.c_str(), mode);
    return {};
}

}  // namespace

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
    out += "dhcp-boot=tag:efi-x86_64,ipxe.efi\n";
    out += "dhcp-boot=tag:!efi-x86_64,undionly.kpxe\n";
    out += "\n";
    out += "dhcp-match=set:efi-arm64,option:client-arch,11\n";
    out += "dhcp-boot=tag:efi-arm64,ipxe-arm64.efi\n";
    out += "\n";
    out += "dhcp-userclass=set:ipxe,iPXE\n";
    out += "dhcp-boot=tag:ipxe,http://" + dns + "/boot.ipxe\n";
    out += "\n";
    out += "log-queries\n";
    out += "log-dhcp\n";
    return out;
}

Status ConfigGenerator::WriteConfig(const config::Config& cfg, const std::string& configPath) const {
    std::string text = Generate(cfg);
    log::Print("Writing dnsmasq config to: " + configPath);
    std::lock_guard lock(writeMu);
    // Losing the copy must not stop the write the operator asked for; the log says so.
    if (auto st = keepPrevious(configPath, text); !st)
        log::Print("Warning: could not keep the previous dnsmasq config: " + st.error().message);
    if (auto st = file::WriteAtomic(configPath, text, 0644); !st) return wrap(st.error(), "writing dnsmasq config");
    return {};
}

Status ConfigGenerator::RestartService() const {
    // No input and no terminal: sudo must not wait for a password. No time limit.
    auto exit = process::Run({"sudo", "/usr/bin/systemctl", "restart", "dnsmasq.service"});
    if (!exit) return wrap(exit.error(), "failed to restart dnsmasq");
    if (!exit->Success()) return wrap(Error{exit->Describe()}, "failed to restart dnsmasq");
    return {};
}

}  // namespace central::dnsmasq
