#pragma once
// The central configuration document: its schema, loading and saving as YAML, the JSON
// form exchanged with clients, and the completeness test.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/internal/base/error.hpp"

namespace central::config {

struct OstracloudConfig {
    std::string Repository;                                   // repository
    std::string CurrentPhase;                                 // currentPhase
    std::optional<std::vector<std::string>> CompletedPhases;  // completedPhases; absent = no list

    bool operator==(const OstracloudConfig&) const = default;
};

// Where the boot listener serves the network-boot files.
struct BootConfig {
    std::string Listen;  // listen: "ip:port", "off", or empty for the DNS address on port 80

    bool operator==(const BootConfig&) const = default;
};

struct ServerConfig {
    int64_t Port = 0;  // port
    std::string Host;  // host
    BootConfig Boot;   // boot; written only when set

    bool operator==(const ServerConfig&) const = default;
};

struct IPConfig {
    std::string IP;  // ip

    bool operator==(const IPConfig&) const = default;
};

struct DnsmasqConfig {
    std::string Interface;  // interface

    bool operator==(const DnsmasqConfig&) const = default;
};

struct CloudConfig {
    std::string Domain;          // domain
    std::string InternalDomain;  // internalDomain
    IPConfig DNS;                // dns
    IPConfig Router;             // router
    std::string DHCPRange;       // dhcpRange
    DnsmasqConfig Dnsmasq;       // dnsmasq

    bool operator==(const CloudConfig&) const = default;
};

struct TalosConfig {
    std::string Version;  // version
    // architectures: the CPU architectures whose kernel and initramfs are downloaded;
    // absent means amd64 alone. Written only when set.
    std::optional<std::vector<std::string>> Architectures;

    bool operator==(const TalosConfig&) const = default;
};

struct NodesConfig {
    TalosConfig Talos;  // talos

    bool operator==(const NodesConfig&) const = default;
};

struct ClusterConfig {
    std::string EndpointIP;  // endpointIp
    NodesConfig Nodes;       // nodes

    bool operator==(const ClusterConfig&) const = default;
};

struct Config {
    OstracloudConfig Ostracloud;  // ostracloud
    ServerConfig Server;          // server
    CloudConfig Zirer;            // cloud
    ClusterConfig Cluster;        // cluster

    bool operator==(const Config&) const = default;
};

inline constexpr int64_t kDefaultPort = 5055;
inline constexpr std::string_view kDefaultHost = "0.0.0.0";

// IsEmpty: no document, or one lacking the domain, the DNS address or the Talos version.
bool IsEmpty(const Config* cfg);

// Sets port 5055 for 0 and `host` (normally "0.0.0.0") for an empty host.
void ApplyDefaults(Config& cfg, std::string_view host = kDefaultHost);

// The document as saving and loading it again gives it back: a missing list of phases comes back as
// an empty one.
Config Normalized(Config cfg);

// Reads and parses the file and applies the defaults.
Result<Config> Load(const std::string& configPath, std::string_view defaultHost = kDefaultHost);

// Writes every key, in schema order, creating the directory (0755) when missing.
Result<void> Save(const Config& cfg, const std::string& configPath);

// Decodes a YAML text (the first document) into a fresh Config; no defaults.
Result<Config> ParseYAML(std::string_view text);

// The text Save writes.
std::string MarshalYAML(const Config& cfg);

// The document as a compact JSON object (schema order, every key present).
std::string ToJSON(const Config& cfg);

// A decoded JSON body: applied onto a document, the keys it names replace their fields and every
// other field keeps its value, the way the platform's JSON reader fills a record that already holds
// values. Keys match fields regardless of letter case, unknown keys are ignored, null leaves a text
// as it is (and removes the list of phases).
class Patch {
public:
    // Reads the first JSON value of body; a mistyped value is an error here.
    static Result<Patch> FromJSON(std::string_view body);
    Config ApplyTo(Config base) const;

private:
    struct Doc;
    std::shared_ptr<const Doc> doc_;
};

// Decodes the first JSON value of body into a fresh Config.
Result<Config> FromJSON(std::string_view body);

}  // namespace central::config
