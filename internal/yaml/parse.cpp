// libyaml events, with the Go library's limits, and the node tree built from them.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/yaml/events.hpp"
#include "internal/yaml/resolve.hpp"
#include "internal/yaml/tree.hpp"

namespace ostra::yaml::detail {

EventReader::EventReader(std::string_view text, Pieces pieces)
    : piece_(pieces == Pieces::GoSized ? 512 : size_t{1} << 20) {
    yaml_parser_initialize(&parser_);
    // As the Go library does: an empty input reads as one line break.
    if (text.empty()) text = "\n";
    input_ = text;
    yaml_parser_set_input(&parser_, &EventReader::read, this);
}

EventReader::~EventReader() {
    if (live_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
}

int EventReader::read(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
    auto* self = static_cast<EventReader*>(data);
    size_t n = std::min({size, self->input_.size(), self->piece_});
    std::memcpy(buffer, self->input_.data(), n);
    self->input_.remove_prefix(n);
    *sizeRead = n;
    return 1;
}

// The Go library's report of a libyaml error: scanner marks are 0-based and get one added,
// parser marks are printed as they are; line 0 prints no line at all.
std::unexpected<Error> EventReader::libyamlError() const {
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
    return fail(std::move(msg));
}

Result<const yaml_event_t*> EventReader::Next() {
    if (live_) {
        yaml_event_delete(&event_);
        live_ = false;
    }
    if (!yaml_parser_parse(&parser_, &event_)) return libyamlError();
    live_ = true;
    const yaml_event_t& ev = event_;
    // libyaml 0.2.5 rescans every open flow level for each token, so reading costs about the
    // flow depth per token. A document at the depth limit with little inside (about 1e8) passes;
    // anything costlier is stopped after a second or two instead of stalling for minutes.
    constexpr uint64_t kFlowWorkBudget = 150'000'000;
    flowWork_ += static_cast<uint64_t>(flowDepth_);
    if (flowWork_ > kFlowWorkBudget) {
        return fail("yaml: line " + std::to_string(ev.start_mark.line + 1) +
                    ": too much content inside deeply nested flow collections");
    }
    switch (ev.type) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            bool flow = ev.type == YAML_SEQUENCE_START_EVENT
                            ? ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                            : ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
            ++(flow ? flowDepth_ : blockDepth_);
            if (Depth() > kMaxDepth) {
                std::string msg = "yaml: ";
                if (ev.start_mark.line != 0)
                    msg += "line " + std::to_string(ev.start_mark.line + 1) + ": ";
                return fail(msg + "exceeded max depth of " + std::to_string(kMaxDepth));
            }
            flowStack_.push_back(flow);
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            --(flowStack_.back() ? flowDepth_ : blockDepth_);
            flowStack_.pop_back();
            break;
        default: break;
    }
    return &event_;
}

std::string EventTag(const yaml_char_t* tag) {
    if (!tag) return {};
    std::string_view t(reinterpret_cast<const char*>(tag));
    if (t.empty() || t == "!") return {};
    return ShortTag(t);
}

namespace {

class TreeBuilder {
public:
    explicit TreeBuilder(std::string_view text) : events_(text, EventReader::Pieces::GoSized) {
        tree_.nodes.reserve(text.size() / 16 + 4);
    }

    Result<Tree> Run();

private:
    uint32_t addNode(Node::Kind kind, const yaml_event_t& ev) {
        Node n;
        n.kind = kind;
        n.line = static_cast<uint32_t>(ev.start_mark.line + 1);
        tree_.nodes.push_back(std::move(n));
        uint32_t id = static_cast<uint32_t>(tree_.nodes.size() - 1);
        if (stack_.empty()) {
            tree_.root = id;
            tree_.empty = false;
        } else {
            tree_.nodes[stack_.back()].children.push_back(id);
        }
        return id;
    }

    void setAnchor(uint32_t id, const yaml_char_t* anchor) {
        if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = id;
    }

    EventReader events_;
    Tree tree_;
    std::vector<uint32_t> stack_;
    std::unordered_map<std::string, uint32_t> anchors_;
};

Result<Tree> TreeBuilder::Run() {
    for (;;) {
        const yaml_event_t& ev = *OSTRA_TRY(events_.Next());
        switch (ev.type) {
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT:
                // Only the first document counts; the rest of the stream is never read.
                return std::move(tree_);
            case YAML_ALIAS_EVENT: {
                std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
                auto it = anchors_.find(name);
                if (it == anchors_.end())
                    return fail("yaml: unknown anchor '" + name + "' referenced");
                uint32_t id = addNode(Node::Alias, ev);
                tree_.nodes[id].target = it->second;
                tree_.nodes[id].value = std::move(name);
                tree_.hasAliases = true;
                break;
            }
            case YAML_SCALAR_EVENT: {
                uint32_t id = addNode(Node::Scalar, ev);
                Node& n = tree_.nodes[id];
                n.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value),
                               ev.data.scalar.length);
                n.quoted = IsQuoted(ev);
                n.tag = EventTag(ev.data.scalar.tag);
                setAnchor(id, ev.data.scalar.anchor);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
                tree_.maxDepth = std::max(tree_.maxDepth, events_.Depth());
                uint32_t id = addNode(seq ? Node::Sequence : Node::Mapping, ev);
                tree_.nodes[id].tag =
                    EventTag(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag);
                // Registered before the children, as the Go library does: an alias inside its own
                // anchor is caught later as a value that contains itself.
                setAnchor(id, seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
                stack_.push_back(id);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: stack_.pop_back(); break;
            default: break;
        }
    }
}

}  // namespace

Result<Tree> ParseTree(std::string_view text) {
    TreeBuilder b(text);
    return b.Run();
}

}  // namespace ostra::yaml::detail
