// The node list kubectl describes in JSON, reduced to what ostra shows.

#include <nlohmann/json.hpp>

#include "internal/external/kubectl.hpp"

namespace ostra::external {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so callers need no checks
// of their own.
std::string textAt(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into j or to a shared empty object, so lookups can be chained without
// copies. The result is valid only as long as j is.
const json& objectAt(const json& j, const char* key) {
    static const json empty = json::object();
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : empty;
}

const json& arrayAt(const json& j, const char* key) {
    static const json empty = json::array();
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? *it : empty;
}

}  // namespace

Result<std::vector<NodeInfo>> ParseNodeList(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") ||
        !doc["items"].is_array())
        return fail("reading kubectl's node list: not a JSON list of nodes");
    std::vector<NodeInfo> nodes;
    for (const json& item : doc["items"]) {
        // An entry that is no object is skipped, whereas a node that lacks fields is still listed
        // with those fields empty.
        if (!item.is_object()) continue;
        NodeInfo node;
        const json& metadata = objectAt(item, "metadata");
        node.name = textAt(metadata, "name");
        constexpr std::string_view rolePrefix = "node-role.kubernetes.io/";
        for (const auto& [label, _] : objectAt(metadata, "labels").items()) {
            // "node-role.kubernetes.io/worker" gives "worker"; the size check leaves out a label
            // with nothing after the slash.
            if (label.starts_with(rolePrefix) && label.size() > rolePrefix.size())
                node.roles.push_back(label.substr(rolePrefix.size()));
        }
        const json& status = objectAt(item, "status");
        for (const json& condition : arrayAt(status, "conditions")) {
            if (condition.is_object() && textAt(condition, "type") == "Ready")
                node.ready = textAt(condition, "status") == "True";
        }
        for (const json& address : arrayAt(status, "addresses")) {
            // The first non-empty internal address wins when a node reports several, for instance
            // IPv4 and IPv6.
            if (address.is_object() && textAt(address, "type") == "InternalIP" &&
                node.internalIP.empty())
                node.internalIP = textAt(address, "address");
        }
        const json& info = objectAt(status, "nodeInfo");
        node.version = textAt(info, "kubeletVersion");
        node.osImage = textAt(info, "osImage");
        nodes.push_back(std::move(node));
    }
    return nodes;
}

}  // namespace ostra::external
