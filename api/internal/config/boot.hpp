#pragma once
// What the configuration says about network boot: where the boot listener listens, the
// host the boot URLs name, and the architectures whose Talos files are downloaded.
#include <cstdint>
#include <string>
#include <vector>

#include "api/internal/base/error.hpp"
#include "api/internal/config/config.hpp"

namespace central::config {

// The setting server.boot.listen, read: off, or a host and port to bind.
struct BootListen {
    bool off = false;
    std::string host;  // an IP address, without brackets; "0.0.0.0" or "::" for all
    uint16_t port = 80;
};

// Reads server.boot.listen: empty gives the DNS address on port 80, "off" no listener, else
// "ip:port" ("[v6]:port" for IPv6).
Result<BootListen> ParseBootListen(const Config& cfg);

// The host (and port, when not 80) that dnsmasq.conf and boot.ipxe put into their URLs: the
// listener's address, or the DNS address where the listener takes every address, is off, or its
// setting is unusable.
std::string BootURLHost(const Config& cfg);

// The architectures cluster.nodes.talos.architectures names, amd64 when unset.
std::vector<std::string> BootArchitectures(const Config& cfg);

}  // namespace central::config
