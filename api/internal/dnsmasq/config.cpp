#include "api/internal/dnsmasq/config.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>

#include "api/internal/base/file.hpp"
#include "api/internal/base/log.hpp"

extern char** environ;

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

// errnoTextOfSignal is the signal's name in lower case ("killed", "terminated").
std::string errnoTextOfSignal(int sig) {
    std::string text = strsignal(sig);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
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
    if (auto st = file::WriteAtomic(configPath, text, 0644); !st) return wrap(st.error(), "writing dnsmasq config");
    return {};
}

Status ConfigGenerator::RestartService() const {
    // The child gets /dev/null for all three streams: it must not wait for a password.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sudo", "/usr/bin/systemctl", "restart", "dnsmasq.service", nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sudo", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        Error e{rc == ENOENT ? std::string("exec: \"sudo\": executable file not found in $PATH")
                             : "fork/exec sudo: " + errnoText(rc)};
        return wrap(e, "failed to restart dnsmasq");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return wrap(Error{"wait: " + errnoText(errno)}, "failed to restart dnsmasq");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string why;
    if (WIFEXITED(status)) why = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) why = "signal: " + errnoTextOfSignal(WTERMSIG(status));
    else why = "unknown wait status";
    return wrap(Error{why}, "failed to restart dnsmasq");
}

}  // namespace central::dnsmasq
