// Decoding the configuration file: the shared YAML reader's node tree (first document, aliases
// pointing at their anchors), walked against the schema. Scalar typing and the error texts
// follow the YAML reader the file format was defined with.
#include <cstdint>

#include "api/internal/config/config.hpp"
#include "internal/yaml/node.hpp"

namespace central::config {
namespace {

using ostra::yaml::Node;
using Kind = ostra::yaml::ScalarKind;
using Resolved = ostra::yaml::ScalarType;

// Reads nodes into plain C++ values. A mismatch is added to errors and the walk goes on, so one
// pass reports problems from the whole document. It borrows the document, which must outlive it.
class Decoder {
public:
    explicit Decoder(const ostra::yaml::Document& doc) : doc_(doc) {}

    // Filled in the order of the walk. Any entry makes ParseYAML fail, so the values stored beside
    // it never reach the caller.
    std::vector<std::string> errors;

    // The node an alias stands for.
    const Node& at(uint32_t id) const {
        // Follows targets until a node that is not an alias. Nodes pass through here before the
        // other methods see them, which is why those never test for Alias.
        const Node* n = &doc_.nodes[id];
        while (n->kind == Node::Alias) n = &doc_.nodes[n->target];
        return *n;
    }
    const Node& root() const { return at(doc_.root); }

    // A quoted or tagged scalar is text, except under a null tag, or a number or boolean tag
    // whose text reads as one of those.
    static Resolved resolve(const Node& n) {
        // Plain 8080 is typed by its text. With a tag, !!int "8080" is a number even though
        // quoted, while !!int abc stays a text. The tag only permits typing and does not force it:
        // !!int 1.5 comes back as Float.
        if (!n.quoted && n.tag.empty()) return ostra::yaml::ResolvePlain(n.value);
        Resolved r;
        if (n.tag == "!!null") {
            r.kind = Kind::Null;
        } else if (n.tag == "!!int" || n.tag == "!!float" || n.tag == "!!bool") {
            Resolved p = ostra::yaml::ResolvePlain(n.value);
            if (p.kind == Kind::Int || p.kind == Kind::Uint || p.kind == Kind::Float ||
                p.kind == Kind::Bool)
                r = p;
        }
        return r;
    }

    // The kind k counts only for a scalar without a tag of its own, so callers that hold a list or
    // mapping may pass any kind.
    static std::string shortTag(const Node& n, Kind k) {
        if (n.kind == Node::Mapping) return "!!map";
        if (n.kind == Node::Sequence) return "!!seq";
        if (!n.tag.empty()) return n.tag;
        return std::string(ostra::yaml::ScalarTag(k));
    }

    void terror(const Node& n, Kind k, std::string_view into) {
        std::string value;
        if (n.kind == Node::Scalar) {
            value =
                n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`" : " `" + n.value + "`";
        }
        errors.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + shortTag(n, k) +
                         value + " into " + std::string(into));
    }

    static bool isNull(const Node& n) {
        return n.kind == Node::Scalar && resolve(n).kind == Kind::Null;
    }

    // Takes the node's text whatever type it resolves to, so a version written as 1.10 stays
    // "1.10" and is not turned into a number. Null empties the field here, whereas the JSON reader
    // leaves it as it was.
    void str(const Node& n, std::string& out) {
        if (n.kind != Node::Scalar) return terror(n, Kind::Str, "string");
        if (resolve(n).kind == Kind::Null) {
            out.clear();
            return;
        }
        out = n.value;
    }

    // Null stores 0. On an error out keeps its former value and the mismatch is recorded.
    void integer(const Node& n, int64_t& out) {
        if (n.kind != Node::Scalar) return terror(n, Kind::Str, "int");
        Resolved r = resolve(n);
        switch (r.kind) {
            case Kind::Null: out = 0; return;
            case Kind::Int: out = r.i; return;
            // A fraction is cut toward zero, so 80.9 gives 80. NaN fails both comparisons and is
            // reported as an error, like a float far outside the range.
            case Kind::Float:
                if (r.f <= 9.2233720368547758e18 && r.f >= -9.2233720368547758e18) {
                    out = static_cast<int64_t>(r.f);
                    return;
                }
                break;
            // Takes in Uint as well as texts and booleans; all of them end in the error below.
            default: break;
        }
        terror(n, r.kind, "int");
    }

    // Null removes the list, while an empty sequence gives a present, empty one.
    void strings(const Node& n, std::optional<std::vector<std::string>>& out) {
        if (isNull(n)) {
            out.reset();
            return;
        }
        if (n.kind != Node::Sequence) return terror(n, resolve(n).kind, "[]string");
        std::vector<std::string> list;
        list.reserve(n.children.size());
        for (uint32_t item : n.children) {
            std::string s;
            // A bad item is recorded as an error and leaves s empty; the loop goes on so that
            // later bad items are reported too. A null item also becomes "".
            str(at(item), s);
            list.push_back(std::move(s));
        }
        out = std::move(list);
    }

    // section walks a mapping; each handler gets the value node of its key. A repeated key is
    // reported against each earlier one and still handed on, as before.
    template <typename F>
    void section(const Node& n, std::string_view type, F&& field) {
        // A null section calls no handler, so its fields keep the values they had.
        if (isNull(n)) return;
        if (n.kind != Node::Mapping) return terror(n, resolve(n).kind, type);
        const auto& c = n.children;
        // Children alternate between key and value: entry 0 is a key, entry 1 its value. The i + 1
        // bound keeps a key without a partner from being read.
        for (size_t i = 0; i + 1 < c.size(); i += 2) {
            const Node& key = at(c[i]);
            // A list or mapping used as a key cannot name a field, so it is passed over without an
            // error.
            if (key.kind != Node::Scalar) continue;
            for (size_t j = i + 2; j + 1 < c.size(); j += 2) {
                const Node& other = at(c[j]);
                if (other.kind == Node::Scalar && other.value == key.value)
                    errors.push_back("line " + std::to_string(other.line) + ": mapping key \"" +
                                     other.value + "\" already defined at line " +
                                     std::to_string(key.line));
            }
            field(key.value, at(c[i + 1]));
        }
    }

private:
    const ostra::yaml::Document& doc_;
};

}  // namespace

// Syntax errors end the work at once with the parser's message, while schema mismatches are
// gathered and returned together at the end.
Result<Config> ParseYAML(std::string_view text) {
    auto doc = ostra::yaml::Parse(text);
    if (!doc) return fail(doc.error().message());
    Config cfg;
    // An empty document is valid and gives the defaults. This must come before root(), which looks
    // up a node.
    if (doc->empty) return cfg;
    Decoder d(*doc);
    // Serves both dns and router, which share IPConfig; type only changes the name shown in
    // errors. Resetting out first means that a null section leaves an empty address.
    auto ip = [&](const Node& n, IPConfig& out, std::string_view type) {
        out = IPConfig{};
        d.section(n, type, [&](const std::string& k, const Node& v) {
            if (k == "ip") d.str(v, out.IP);
        });
    };
    // The handlers nest as the schema does, each writing straight into cfg. Keys are compared
    // exactly, so unlike in JSON "Server" is not "server", and a key that matches no branch is
    // ignored.
    d.section(d.root(), "config.Config", [&](const std::string& key, const Node& value) {
        if (key == "ostracloud") {
            d.section(value, "config.OstracloudConfig", [&](const std::string& k, const Node& v) {
                auto& o = cfg.Ostracloud;
                if (k == "repository")
                    d.str(v, o.Repository);
                else if (k == "currentPhase")
                    d.str(v, o.CurrentPhase);
                else if (k == "completedPhases")
                    d.strings(v, o.CompletedPhases);
            });
        } else if (key == "server") {
            d.section(value, "config.ServerConfig", [&](const std::string& k, const Node& v) {
                if (k == "port")
                    d.integer(v, cfg.Server.Port);
                else if (k == "host")
                    d.str(v, cfg.Server.Host);
                else if (k == "boot")
                    d.section(v, "config.BootConfig", [&](const std::string& k2, const Node& v2) {
                        if (k2 == "listen") d.str(v2, cfg.Server.Boot.Listen);
                    });
            });
        } else if (key == "cloud") {
            d.section(value, "config.CloudConfig", [&](const std::string& k, const Node& v) {
                auto& c = cfg.Zirer;
                if (k == "domain")
                    d.str(v, c.Domain);
                else if (k == "internalDomain")
                    d.str(v, c.InternalDomain);
                else if (k == "dns")
                    ip(v, c.DNS, "config.DNSConfig");
                else if (k == "router")
                    ip(v, c.Router, "config.RouterConfig");
                else if (k == "dhcpRange")
                    d.str(v, c.DHCPRange);
                else if (k == "dnsmasq")
                    d.section(v, "config.DnsmasqConfig",
                              [&](const std::string& k2, const Node& v2) {
                                  if (k2 == "interface") d.str(v2, c.Dnsmasq.Interface);
                              });
            });
        } else if (key == "cluster") {
            d.section(value, "config.ClusterConfig", [&](const std::string& k, const Node& v) {
                auto& c = cfg.Cluster;
                if (k == "endpointIp")
                    d.str(v, c.EndpointIP);
                else if (k == "nodes")
                    d.section(v, "config.NodesConfig", [&](const std::string& k2, const Node& v2) {
                        if (k2 == "talos")
                            d.section(v2, "config.TalosConfig",
                                      [&](const std::string& k3, const Node& v3) {
                                          if (k3 == "version")
                                              d.str(v3, c.Nodes.Talos.Version);
                                          else if (k3 == "architectures")
                                              d.strings(v3, c.Nodes.Talos.Architectures);
                                      });
                    });
            });
        }
    });
    // Checked only after the whole walk, since every nested section adds to the same list. Each
    // error goes on its own line, indented by two spaces under the heading.
    if (!d.errors.empty()) {
        std::string msg = "yaml: unmarshal errors:";
        for (auto& e : d.errors) msg += "\n  " + e;
        return fail(msg);
    }
    return cfg;
}

}  // namespace central::config
