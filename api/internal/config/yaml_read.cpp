// Decoding the configuration file: libyaml's event stream is built into a small node tree
// (first document only, aliases shared), then walked against the schema. Scalar typing and
// the error texts follow the YAML reader the file format was defined with.
#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "api/internal/config/config.hpp"
#include "api/internal/config/scalar.hpp"

namespace central::config {
namespace {

constexpr int kMaxDepth = 10000;

struct Node {
    enum Kind { Scalar, Sequence, Mapping } kind = Scalar;
    std::string value;
    std::string tag;   // explicit tag, as libyaml reports it
    bool plain = true; // a plain scalar without explicit tag: its type comes from its text
    int line = 0;
    std::vector<std::shared_ptr<Node>> children;
};
using NodePtr = std::shared_ptr<Node>;

class Parser {
public:
    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() { yaml_parser_delete(&parser_); }

    // Parse returns the first document's root, or null for an empty stream.
    Result<NodePtr> Parse() {
        std::vector<NodePtr> stack;
        NodePtr root;
        int depth = 0;
        for (;;) {
            yaml_event_t ev;
            if (!yaml_parser_parse(&parser_, &ev)) return failure();
            std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> guard(&ev, yaml_event_delete);
            NodePtr node;
            const char* anchor = nullptr;
            switch (ev.type) {
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                return root;
            case YAML_SCALAR_EVENT: {
                node = std::make_shared<Node>();
                node->value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
                if (ev.data.scalar.tag) node->tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
                node->plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && node->tag.empty();
                anchor = reinterpret_cast<const char*>(ev.data.scalar.anchor);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                if (++depth > kMaxDepth) return fail("yaml: exceeded max depth of 10000");
                node = std::make_shared<Node>();
                bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
                node->kind = seq ? Node::Sequence : Node::Mapping;
                auto* tag = seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
                if (tag) node->tag = reinterpret_cast<const char*>(tag);
                anchor = reinterpret_cast<const char*>(seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                --depth;
                stack.pop_back();
                continue;
            case YAML_ALIAS_EVENT: {
                std::string name = reinterpret_cast<const char*>(ev.data.alias.anchor);
                auto it = anchors_.find(name);
                if (it == anchors_.end())
                    return fail("yaml: unknown anchor '" + name + "' referenced");
                node = it->second;
                if (stack.empty()) root = node;
                else stack.back()->children.push_back(node);
                continue;
            }
            default:
                continue;
            }
            node->line = static_cast<int>(ev.start_mark.line) + 1;
            if (anchor) anchors_[anchor] = node;
            if (stack.empty()) root = node;
            else stack.back()->children.push_back(node);
            if (node->kind != Node::Scalar) stack.push_back(node);
        }
    }

private:
    // failure mirrors the reader's "yaml: line N: problem" texts.
    std::unexpected<Error> failure() {
        size_t line = 0;
        if (parser_.context_mark.line != 0) {
            line = parser_.context_mark.line;
            if (parser_.error == YAML_SCANNER_ERROR) ++line;
        } else if (parser_.problem_mark.line != 0) {
            line = parser_.problem_mark.line;
            if (parser_.error == YAML_SCANNER_ERROR) ++line;
        }
        std::string msg = "yaml: ";
        if (line != 0) msg += "line " + std::to_string(line) + ": ";
        msg += parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
        return fail(msg);
    }

    yaml_parser_t parser_{};
    std::map<std::string, NodePtr> anchors_;
};

using scalar::Kind;
using scalar::Resolved;

Resolved resolvePlain(const std::string& s) { return scalar::Resolve(s); }

std::string shortTag(const Node& n, Kind k) {
    if (n.kind == Node::Mapping) return "!!map";
    if (n.kind == Node::Sequence) return "!!seq";
    if (!n.tag.empty()) {
        const std::string prefix = "tag:yaml.org,2002:";
        if (n.tag.rfind(prefix, 0) == 0) return "!!" + n.tag.substr(prefix.size());
        return n.tag;
    }
    switch (k) {
    case Kind::Null: return "!!null";
    case Kind::Bool: return "!!bool";
    case Kind::Int: return "!!int";
    case Kind::Float: return "!!float";
    case Kind::Timestamp: return "!!timestamp";
    case Kind::Str: break;
    }
    return "!!str";
}

Resolved resolveNode(const Node& n) {
    if (n.plain) return resolvePlain(n.value);
    Resolved r;
    if (n.tag == "tag:yaml.org,2002:null") r.kind = Kind::Null;
    else if (n.tag == "tag:yaml.org,2002:int" || n.tag == "tag:yaml.org,2002:float" || n.tag == "tag:yaml.org,2002:bool") {
        Resolved p = resolvePlain(n.value);
        if (p.kind == Kind::Int || p.kind == Kind::Float || p.kind == Kind::Bool) r = p;
    }
    return r;
}

class Decoder {
public:
    std::vector<std::string> errors;

    void terror(const Node& n, Kind k, std::string_view into) {
        std::string value;
        if (n.kind == Node::Scalar) {
            value = n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`" : " `" + n.value + "`";
        }
        errors.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + shortTag(n, k) + value + " into " +
                         std::string(into));
    }

    bool isNull(const Node& n) { return n.kind == Node::Scalar && resolveNode(n).kind == Kind::Null; }

    void str(const Node& n, std::string& out) {
        if (n.kind != Node::Scalar) return terror(n, Kind::Str, "string");
        if (resolveNode(n).kind == Kind::Null) { out.clear(); return; }
        out = n.value;
    }

    void integer(const Node& n, int64_t& out) {
        if (n.kind != Node::Scalar) return terror(n, Kind::Str, "int");
        Resolved r = resolveNode(n);
        switch (r.kind) {
        case Kind::Null: out = 0; return;
        case Kind::Int:
            if (!r.isUnsigned) { out = r.i; return; }
            break;
        case Kind::Float:
            if (r.f <= 9.2233720368547758e18 && r.f >= -9.2233720368547758e18) { out = static_cast<int64_t>(r.f); return; }
            break;
        default: break;
        }
        terror(n, r.kind, "int");
    }

    void strings(const Node& n, std::optional<std::vector<std::string>>& out) {
        if (isNull(n)) { out.reset(); return; }
        if (n.kind != Node::Sequence) return terror(n, resolveNode(n).kind, "[]string");
        std::vector<std::string> list;
        for (auto& item : n.children) {
            std::string s;
            str(*item, s);
            list.push_back(std::move(s));
        }
        out = std::move(list);
    }

    // mapping walks a section; each handler gets the value node of its key.
    template <typename F>
    void mapping(const Node& n, std::string_view type, F&& field) {
        if (isNull(n)) { field(nullptr, nullptr); return; }
        if (n.kind != Node::Mapping) return terror(n, resolveNode(n).kind, type);
        for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
            const Node& key = *n.children[i];
            for (size_t j = i + 2; j + 1 < n.children.size(); j += 2) {
                const Node& other = *n.children[j];
                if (other.kind == key.kind && other.value == key.value && key.kind == Node::Scalar)
                    errors.push_back("line " + std::to_string(other.line) + ": mapping key \"" + other.value +
                                     "\" already defined at line " + std::to_string(key.line));
            }
            if (key.kind != Node::Scalar) continue;
            field(&key.value, n.children[i + 1].get());
        }
    }
};

}  // namespace

Result<Config> ParseYAML(std::string_view text) {
    Parser parser(text);
    auto root = parser.Parse();
    if (!root) return std::unexpected(root.error());
    Config cfg;
    if (!*root) return cfg;
    Decoder d;
    auto section = [&](const Node& n, std::string_view type, auto&& fields) {
        d.mapping(n, type, [&](const std::string* key, const Node* value) {
            if (key) fields(*key, *value);
        });
    };
    auto ip = [&](const Node& n, IPConfig& out, std::string_view type) {
        out = IPConfig{};
        section(n, type, [&](const std::string& k, const Node& v) { if (k == "ip") d.str(v, out.IP); });
    };
    section(**root, "config.Config", [&](const std::string& key, const Node& value) {
        if (key == "ostracloud") {
            section(value, "config.OstracloudConfig", [&](const std::string& k, const Node& v) {
                auto& o = cfg.Ostracloud;
                if (k == "repository") d.str(v, o.Repository);
                else if (k == "currentPhase") d.str(v, o.CurrentPhase);
                else if (k == "completedPhases") d.strings(v, o.CompletedPhases);
            });
        } else if (key == "server") {
            section(value, "config.ServerConfig", [&](const std::string& k, const Node& v) {
                if (k == "port") d.integer(v, cfg.Server.Port);
                else if (k == "host") d.str(v, cfg.Server.Host);
                else if (k == "boot")
                    section(v, "config.BootConfig", [&](const std::string& k2, const Node& v2) {
                        if (k2 == "listen") d.str(v2, cfg.Server.Boot.Listen);
                    });
            });
        } else if (key == "cloud") {
            section(value, "config.CloudConfig", [&](const std::string& k, const Node& v) {
                auto& c = cfg.Zirer;
                if (k == "domain") d.str(v, c.Domain);
                else if (k == "internalDomain") d.str(v, c.InternalDomain);
                else if (k == "dns") ip(v, c.DNS, "config.DNSConfig");
                else if (k == "router") ip(v, c.Router, "config.RouterConfig");
                else if (k == "dhcpRange") d.str(v, c.DHCPRange);
                else if (k == "dnsmasq")
                    section(v, "config.DnsmasqConfig", [&](const std::string& k2, const Node& v2) {
                        if (k2 == "interface") d.str(v2, c.Dnsmasq.Interface);
                    });
            });
        } else if (key == "cluster") {
            section(value, "config.ClusterConfig", [&](const std::string& k, const Node& v) {
                auto& c = cfg.Cluster;
                if (k == "endpointIp") d.str(v, c.EndpointIP);
                else if (k == "nodes")
                    section(v, "config.NodesConfig", [&](const std::string& k2, const Node& v2) {
                        if (k2 == "talos")
                            section(v2, "config.TalosConfig", [&](const std::string& k3, const Node& v3) {
                                if (k3 == "version") d.str(v3, c.Nodes.Talos.Version);
                                else if (k3 == "architectures")
                                    d.strings(v3, c.Nodes.Talos.Architectures);
                            });
                    });
            });
        }
    });
    if (!d.errors.empty()) {
        std::string msg = "yaml: unmarshal errors:";
        for (auto& e : d.errors) msg += "\n  " + e;
        return fail(msg);
    }
    return cfg;
}

}  // namespace central::config
