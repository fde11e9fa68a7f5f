// Where each part of a document is written, for findings that point at a line.

#include <utility>
#include <vector>

#include "internal/yaml/tree.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::yaml {

Result<std::map<std::string, uint32_t>> Lines(std::string_view text) {
    detail::Tree tree = OSTRA_TRY(detail::ParseTree(text));
    std::map<std::string, uint32_t> lines;
    if (tree.empty) return lines;
    // Depth first with a stack of its own. Paths grow with depth, so their total would grow
    // with its square: below kMaxLineDepth a finding points at the deepest line recorded.
    constexpr size_t kMaxLineDepth = 256;
    struct Pending {
        uint32_t index;
        std::string path;
        size_t depth;
    };
    std::vector<Pending> pending{{tree.root, "", 0}};
    while (!pending.empty()) {
        auto [index, path, depth] = std::move(pending.back());
        pending.pop_back();
        const detail::Node& node = tree.nodes[index];
        lines.emplace(path, node.line);
        if (depth >= kMaxLineDepth) continue;
        if (node.kind == detail::Node::Sequence) {
            for (size_t i = node.children.size(); i-- > 0;)
                pending.push_back(
                    {node.children[i], path + "[" + std::to_string(i) + "]", depth + 1});
        } else if (node.kind == detail::Node::Mapping) {
            for (size_t i = node.children.size(); i >= 2; i -= 2) {
                const detail::Node& key = tree.nodes[node.children[i - 2]];
                if (key.kind != detail::Node::Scalar) continue;
                std::string child = path.empty() ? key.value : path + "." + key.value;
                lines.emplace(child, key.line);
                pending.push_back({node.children[i - 1], std::move(child), depth + 1});
            }
        }
    }
    return lines;
}

}  // namespace ostra::yaml
