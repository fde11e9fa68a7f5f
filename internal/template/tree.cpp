/*
 * Prints parse trees back as template source, takes them apart without deep recursion, and looks
 * up builtin names. Each node's WriteTo appends its own text and calls WriteTo on its children, so
 * one output string passes down the whole tree. Destruction runs the other way: a node's
 * destructor calls DestroyChildren, ReleaseChildren moves the children onto a per-thread work
 * list, and the outermost call empties it. Dump follows the printing path but quotes text nodes.
 */
#include "internal/template/tree.hpp"

#include "internal/template/text.hpp"

namespace ostra::tmpl {

namespace {

// Empty parts are kept and the result has at least one entry: "a.b" gives "a" and "b", "a." gives
// "a" and "", and "" gives a single "".
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.emplace_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// The kinds whose nodes own others; every other node is a leaf and can go at once.
bool ownsNodes(NodeType t) {
    // A kind that gains child nodes must be added here. Otherwise release destroys it on the spot,
    // which can start a nested drain and bring the recursion back.
    switch (t) {
        case NodeType::List:
        case NodeType::Command:
        case NodeType::Pipe:
        case NodeType::Action:
        case NodeType::Chain:
        case NodeType::If:
        case NodeType::Range:
        case NodeType::With:
        case NodeType::Template: return true;
        default: return false;
    }
}

// Leaves child null either way: a node with children is queued for later, a leaf is freed here. A
// null child, such as a missing else list, is skipped.
template <typename T>
void release(std::vector<NodePtr>& work, std::unique_ptr<T>& child) {
    if (!child) return;
    if (ownsNodes(child->type))
        work.emplace_back(std::move(child));
    else
        child.reset();
}

template <typename T>
void release(std::vector<NodePtr>& work, std::vector<std::unique_ptr<T>>& children) {
    for (auto& c : children) release(work, c);
    children.clear();
}

}  // namespace

void DestroyChildren(Node& n) {
    // One work list per thread, drained by the outermost call: a node dropped while draining
    // only adds its children, so the depth of the tree never becomes depth of the stack.
    thread_local std::vector<NodePtr> work;
    thread_local bool draining = false;
    // This virtual call works because the derived destructor makes it while its members are still
    // alive. From ~Node it would reach the empty base version and queue nothing.
    n.ReleaseChildren(work);
    // The children are already on the list at this point, and the outermost call's loop will reach
    // them.
    if (draining) return;
    draining = true;
    while (!work.empty()) {
        // The node is taken off the list before it is destroyed, because its destructor pushes its
        // own children onto the same vector and may reallocate it. For an if inside a list, the
        // list queues the if, and resetting the if queues its pipe and its inner list for later
        // turns of this loop.
        NodePtr next = std::move(work.back());
        work.pop_back();
        next.reset();
    }
    draining = false;
    if (work.capacity() > 4096) work.shrink_to_fit();  // a huge tree's list is not kept
}

void ListNode::ReleaseChildren(std::vector<NodePtr>& work) { release(work, nodes); }
void CommandNode::ReleaseChildren(std::vector<NodePtr>& work) { release(work, args); }
void ActionNode::ReleaseChildren(std::vector<NodePtr>& work) { release(work, pipe); }
void ChainNode::ReleaseChildren(std::vector<NodePtr>& work) { release(work, node); }
void TemplateNode::ReleaseChildren(std::vector<NodePtr>& work) { release(work, pipe); }

void PipeNode::ReleaseChildren(std::vector<NodePtr>& work) {
    release(work, decl);
    release(work, cmds);
}

// Every owning member has to be released here; one left out would be destroyed by its unique_ptr
// after the destructor body, outside the work list.
void BranchNode::ReleaseChildren(std::vector<NodePtr>& work) {
    release(work, pipe);
    release(work, list);
    release(work, elseList);
}

// The match is exact and case-sensitive, so "Len" gives None just as an unknown name does.
Builtin FindBuiltin(std::string_view name) {
    static constexpr std::pair<std::string_view, Builtin> builtins[] = {
        {"and", Builtin::And},     {"or", Builtin::Or},         {"not", Builtin::Not},
        {"len", Builtin::Len},     {"index", Builtin::Index},   {"slice", Builtin::Slice},
        {"print", Builtin::Print}, {"printf", Builtin::Printf}, {"println", Builtin::Println},
        {"eq", Builtin::Eq},       {"ne", Builtin::Ne},         {"lt", Builtin::Lt},
        {"le", Builtin::Le},       {"gt", Builtin::Gt},         {"ge", Builtin::Ge},
        {"html", Builtin::Html},   {"js", Builtin::Js},         {"urlquery", Builtin::Urlquery},
        {"call", Builtin::Call},
    };
    for (const auto& [n, b] : builtins) {
        if (n == name) return b;
    }
    return Builtin::None;
}

void ListNode::WriteTo(std::string& out) const {
    for (const auto& n : nodes) n->WriteTo(out);
}

// The leading part stays as the variable's own name, so "$x.a" becomes "$x" and "a".
VariableNode::VariableNode(uint32_t p, std::string_view name)
    : Node(NodeType::Variable, p), ident(split(name)) {}

void VariableNode::WriteTo(std::string& out) const {
    for (size_t i = 0; i < ident.size(); ++i) {
        if (i) out += '.';
        out += ident[i];
    }
}

void CommandNode::WriteTo(std::string& out) const {
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        // A pipe writes no parentheses itself, so the parent adds them. Without them, printf "%d"
        // (len .x) would read as one command with four words.
        if (args[i]->type == NodeType::Pipe) {
            out += '(';
            args[i]->WriteTo(out);
            out += ')';
            continue;
        }
        args[i]->WriteTo(out);
    }
}

void PipeNode::WriteTo(std::string& out) const {
    if (!decl.empty()) {
        for (size_t i = 0; i < decl.size(); ++i) {
            if (i) out += ", ";
            decl[i]->WriteTo(out);
        }
        out += " := ";
    }
    for (size_t i = 0; i < cmds.size(); ++i) {
        if (i) out += " | ";
        cmds[i]->WriteTo(out);
    }
}

void ActionNode::WriteTo(std::string& out) const {
    out += "{{";
    pipe->WriteTo(out);
    out += "}}";
}

// The leading dot is dropped before splitting, or the first part would be empty: ".a.b" gives "a"
// and "b". The input must not be empty, as substr(1) would then throw.
FieldNode::FieldNode(uint32_t p, std::string_view dotted)
    : Node(NodeType::Field, p), ident(split(dotted.substr(1))) {}

void FieldNode::WriteTo(std::string& out) const {
    for (const auto& id : ident) {
        out += '.';
        out += id;
    }
}

void ChainNode::WriteTo(std::string& out) const {
    // The parentheses keep the fields bound to the whole pipe's result: (index .m "k").a differs
    // from index .m "k".a, where the field follows only the last argument.
    if (node->type == NodeType::Pipe) {
        out += '(';
        node->WriteTo(out);
        out += ')';
    } else {
        node->WriteTo(out);
    }
    for (const auto& f : field) {
        out += '.';
        out += f;
    }
}

// Needs pipe and list to be set; only elseList may be null. Text inside the lists comes out raw
// here, unlike in Dump.
void BranchNode::WriteTo(std::string& out) const {
    out += "{{";
    out += type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    out += ' ';
    pipe->WriteTo(out);
    out += "}}";
    list->WriteTo(out);
    if (elseList) {
        out += "{{else}}";
        elseList->WriteTo(out);
    }
    out += "{{end}}";
}

void TemplateNode::WriteTo(std::string& out) const {
    out += "{{template ";
    text::AppendQuote(out, name);
    if (pipe) {
        out += ' ';
        pipe->WriteTo(out);
    }
    out += "}}";
}

void MarkerNode::WriteTo(std::string& out) const {
    switch (type) {
        case NodeType::Break: out += "{{break}}"; break;
        case NodeType::Continue: out += "{{continue}}"; break;
        case NodeType::End: out += "{{end}}"; break;
        default: out += "{{else}}"; break;
    }
}

// Lists and branches are walked here rather than through WriteTo, which would print the text nodes
// below them unquoted. Other kinds use their usual text form, and the recursion goes as deep as
// the branches nest.
std::string Dump(const Node& n) {
    std::string out;
    switch (n.type) {
        case NodeType::List:
            for (const auto& c : static_cast<const ListNode&>(n).nodes) out += Dump(*c);
            return out;
        case NodeType::Text:
            text::AppendQuote(out, static_cast<const TextNode&>(n).text);
            return out;
        case NodeType::If:
        case NodeType::Range:
        case NodeType::With: {
            const auto& b = static_cast<const BranchNode&>(n);
            out += n.type == NodeType::If      ? "{{if "
                   : n.type == NodeType::Range ? "{{range "
                                               : "{{with ";
            b.pipe->WriteTo(out);
            out += "}}";
            out += Dump(*b.list);
            if (b.elseList) out += "{{else}}" + Dump(*b.elseList);
            out += "{{end}}";
            return out;
        }
        default: return n.String();
    }
}

}  // namespace ostra::tmpl
