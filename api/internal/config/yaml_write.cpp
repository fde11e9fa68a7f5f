// Writing the configuration file: the document as records (fields in schema order) through
// the shared YAML writer, which lays it out as the format's writer does: four-space
// indentation, sequences indented under their key, quotes only where a text would read back
// as something else, literal blocks for multi-line text.

#include "api/internal/config/config.hpp"
#include "internal/yaml/yaml.hpp"

namespace central::config {
namespace {

using ostra::value::Value;
namespace types = ostra::value::types;

using Fields = std::vector<std::pair<Value, Value>>;
using Type = ostra::value::Type;
const Type* recordType(const char* name) {
    return types::Named(name, ostra::value::GoKind::Struct);
}

// The schema's record types, looked up once.
struct Records {
    const Type* config = recordType("config.Config");
    const Type* ostracloud = recordType("config.OstracloudConfig");
    const Type* server = recordType("config.ServerConfig");
    const Type* boot = recordType("config.BootConfig");
    const Type* cloud = recordType("config.CloudConfig");
    const Type* dns = recordType("config.DNSConfig");
    const Type* router = recordType("config.RouterConfig");
    const Type* dnsmasq = recordType("config.DnsmasqConfig");
    const Type* cluster = recordType("config.ClusterConfig");
    const Type* nodes = recordType("config.NodesConfig");
    const Type* talos = recordType("config.TalosConfig");
};

// A record of the given fields, moved in (an initializer list would copy every text).
template <typename... Field>
Value record(const Type* type, Field&&... fields) {
    Fields f;
    f.reserve(sizeof...(Field));
    (f.push_back(std::forward<Field>(fields)), ...);
    return Value::MakeRecord(std::move(f), type);
}

std::pair<Value, Value> field(const char* name, Value v) {
    return {Value::String(name), std::move(v)};
}
std::pair<Value, Value> field(const char* name, const std::string& s) {
    return field(name, Value::String(s));
}

Value phases(const std::optional<std::vector<std::string>>& list) {
    if (!list) return Value::NilOf(types::SliceString);
    std::vector<Value> items;
    items.reserve(list->size());
    for (const auto& s : *list) items.push_back(Value::String(s));
    return Value::MakeList(std::move(items), types::SliceString);
}

}  // namespace

std::string MarshalYAML(const Config& cfg) {
    const auto& o = cfg.Ostracloud;
    const auto& c = cfg.Zirer;
    const auto& k = cfg.Cluster;
    static const Records t;
    Value ostracloud = record(t.ostracloud, field("repository", o.Repository),
                              field("currentPhase", o.CurrentPhase),
                              field("completedPhases", phases(o.CompletedPhases)));
    Fields serverFields;
    serverFields.push_back(field("port", Value::Int(cfg.Server.Port)));
    serverFields.push_back(field("host", cfg.Server.Host));
    // The boot keys came later: files that never set them keep their old layout.
    if (!cfg.Server.Boot.Listen.empty())
        serverFields.push_back(
            field("boot", record(t.boot, field("listen", cfg.Server.Boot.Listen))));
    Value server = Value::MakeRecord(std::move(serverFields), t.server);
    Value dnsmasq = record(t.dnsmasq, field("interface", c.Dnsmasq.Interface));
    Value cloud =
        record(t.cloud, field("domain", c.Domain), field("internalDomain", c.InternalDomain),
               field("dns", record(t.dns, field("ip", c.DNS.IP))),
               field("router", record(t.router, field("ip", c.Router.IP))),
               field("dhcpRange", c.DHCPRange), field("dnsmasq", std::move(dnsmasq)));
    Fields talosFields;
    talosFields.push_back(field("version", k.Nodes.Talos.Version));
    if (k.Nodes.Talos.Architectures)
        talosFields.push_back(field("architectures", phases(k.Nodes.Talos.Architectures)));
    Value talos = Value::MakeRecord(std::move(talosFields), t.talos);
    Value nodes = record(t.nodes, field("talos", std::move(talos)));
    Value cluster =
        record(t.cluster, field("endpointIp", k.EndpointIP), field("nodes", std::move(nodes)));
    Value doc = record(t.config, field("ostracloud", std::move(ostracloud)),
                       field("server", std::move(server)), field("cloud", std::move(cloud)),
                       field("cluster", std::move(cluster)));
    // Records four levels deep of text and integers: the writer's depth bound is far away.
    return std::move(ostra::yaml::Encode(doc).value());
}

}  // namespace central::config
