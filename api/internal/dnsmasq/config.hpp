#pragma once
// The dnsmasq configuration: the whole file rendered from the central configuration,
// written atomically, and the service restart through sudo.
#include <chrono>
#include <string>

#include "api/internal/base/error.hpp"
#include "api/internal/config/config.hpp"

namespace central::dnsmasq {

// Where a write keeps the file it replaces: PATH.prev, hidden inside a conf-dir (a directory whose
// name ends in ".d") so that dnsmasq does not read it.
std::string PreviousPath(const std::string& path);

class ConfigGenerator {
public:
    // Renders the 39-line file; it does not test completeness.
    std::string Generate(const config::Config& cfg) const;
    // Generates and replaces the file at configPath (0644 for a new file).
    Result<void> WriteConfig(const config::Config& cfg, const std::string& configPath) const;
    // Replaces the file with text, keeping the file it replaces at PreviousPath.
    Result<void> WriteText(const std::string& text, const std::string& configPath) const;
    // Runs "sudo /usr/bin/systemctl restart dnsmasq.service" and waits at most RestartTimeLimit;
    // the error ends with the last line the command wrote.
    Result<void> RestartService() const;
};

// How long a restart may take: 30 s, or OSTRA_CENTRAL_RESTART_TIMEOUT seconds.
std::chrono::seconds RestartTimeLimit();

}  // namespace central::dnsmasq
