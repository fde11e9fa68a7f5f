/*
 * Turns the boot settings into an address to bind, a host for the boot URLs and a list of
 * architectures. BootURLHost goes through ParseBootListen, so the URLs follow the listener's
 * address and port. When the setting is off or unusable it falls back to the DNS address instead
 * of failing.
 */
#include "api/internal/config/boot.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace central::config {
namespace {

// The value ends up in line-based text, where a line break would start a new line.
std::string oneLine(const std::string& v) {
    std::string out;
    for (char c : v)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

bool isIPv4(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool isIPv6(const std::string& s) {
    in6_addr a{};
    return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

}  // namespace

Result<BootListen> ParseBootListen(const Config& cfg) {
    const std::string& v = cfg.Server.Boot.Listen;
    BootListen out;
    if (v.empty()) {
        out.host = cfg.Zirer.DNS.IP;
        return out;
    }
    if (v == "off") {
        out.off = true;
        return out;
    }
    auto bad = [&] { return fail("server.boot.listen " + v + ": want ip:port or off"); };
    // The last colon splits off the port, since an IPv6 host has colons itself: "[::]:8080" gives
    // "[::]" and "8080".
    auto colon = v.rfind(':');
    if (colon == std::string::npos || colon + 1 == v.size()) return bad();
    std::string host = v.substr(0, colon);
    std::string_view port = std::string_view(v).substr(colon + 1);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc{} || end != port.data() + port.size() || n == 0 || n > 65535) return bad();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!isIPv6(host)) return bad();
    } else if (!isIPv4(host)) {
        return bad();
    }
    out.host = host;
    out.port = static_cast<uint16_t>(n);
    return out;
}

std::string BootURLHost(const Config& cfg) {
    std::string dns = oneLine(cfg.Zirer.DNS.IP);
    auto listen = ParseBootListen(cfg);
    if (!listen || listen->off) return dns;
    std::string host = listen->host;
    // A wildcard can be bound but names no host to connect to, so the DNS address stands in; a
    // port other than 80 is still added.
    if (host == "0.0.0.0" || host == "::" || cfg.Server.Boot.Listen.empty())
        host = dns;
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    if (listen->port != 80) host += ":" + std::to_string(listen->port);
    return host;
}

std::vector<std::string> BootArchitectures(const Config& cfg) {
    const auto& archs = cfg.Cluster.Nodes.Talos.Architectures;
    if (!archs || archs->empty()) return {"amd64"};
    return *archs;
}

}  // namespace central::config
