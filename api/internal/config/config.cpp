/*
 * Checks, completes, loads and saves the configuration, leaving the YAML to ParseYAML and
 * MarshalYAML; Load applies the defaults after parsing, while Save writes cfg as it stands.
 */
#include "api/internal/config/config.hpp"

#include <sys/stat.h>

#include "api/internal/base/file.hpp"

namespace central::config {

bool IsEmpty(const Config* cfg) {
    return cfg == nullptr || cfg->Zirer.Domain.empty() || cfg->Zirer.DNS.IP.empty() ||
           cfg->Cluster.Nodes.Talos.Version.empty();
}

void ApplyDefaults(Config& cfg, std::string_view host) {
    // Zero and empty count as unset; other values are kept.
    if (cfg.Server.Port == 0) cfg.Server.Port = kDefaultPort;
    if (cfg.Server.Host.empty()) cfg.Server.Host = host;
}

Config Normalized(Config cfg) {
    if (!cfg.Ostracloud.CompletedPhases) cfg.Ostracloud.CompletedPhases.emplace();
    return cfg;
}

Result<Config> Load(const std::string& configPath, std::string_view defaultHost) {
    auto text = file::ReadAll(configPath);
    if (!text) return failWrap(text.error(), "reading config file " + configPath);
    auto cfg = ParseYAML(*text);
    if (!cfg) return failWrap(cfg.error(), "parsing config file");
    ApplyDefaults(*cfg, defaultHost);
    return cfg;
}

Result<void> Save(const Config& cfg, const std::string& configPath) {
    auto slash = configPath.rfind('/');
    // Only a path with a directory part needs one made: "conf.yaml" has no slash, and "/conf.yaml"
    // has it at 0, where the root already exists.
    if (slash != std::string::npos && slash > 0) {
        if (auto st = file::MkdirAll(configPath.substr(0, slash), 0755); !st)
            return failWrap(st.error(), "creating config directory");
    }
    return file::WriteAtomic(configPath, MarshalYAML(cfg), 0644);
}

}  // namespace central::config
