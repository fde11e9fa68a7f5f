#pragma once
// The parse tree: one struct per node kind, as Go's text/template/parse has them. String()
// gives Go's text form of a node, used in error messages and as the dump in parser tests.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/template/func.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl {

enum class NodeType : uint8_t {
    Text,
    Action,
    Bool,
    Chain,
    Command,
    Dot,
    Field,
    Identifier,
    If,
    List,
    Nil,
    Number,
    Pipe,
    Range,
    String,
    Template,
    Variable,
    With,
    Comment,
    Break,
    Continue,
    End,
    Else,
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
    NodeType type;
    uint32_t pos;  // byte offset in the source text
    Node(NodeType t, uint32_t p) : type(t), pos(p) {}
    virtual ~Node() = default;
    virtual void WriteTo(std::string& out) const = 0;
    // Moves the nodes this one owns onto work, leaving it childless.
    virtual void ReleaseChildren(std::vector<NodePtr>&) {}
    std::string String() const {
        std::string out;
        WriteTo(out);
        return out;
    }
};

// Destroys what n owns with a work list instead of recursion: a tree as deep as the parser
// allows would otherwise overflow the stack of whoever drops it. Nodes with children call it
// from their destructors.
void DestroyChildren(Node& n);

struct ListNode final : Node {
    std::vector<NodePtr> nodes;
    explicit ListNode(uint32_t p) : Node(NodeType::List, p) {}
    ~ListNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

struct TextNode final : Node {
    std::string text;
    TextNode(uint32_t p, std::string_view t) : Node(NodeType::Text, p), text(t) {}
    void WriteTo(std::string& out) const override { out += text; }
};

struct VariableNode final : Node {
    std::vector<std::string> ident;  // the variable's name, then fields
    VariableNode(uint32_t p, std::string_view name);
    void WriteTo(std::string& out) const override;
};

struct CommandNode final : Node {
    std::vector<NodePtr> args;
    explicit CommandNode(uint32_t p) : Node(NodeType::Command, p) {}
    ~CommandNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

struct PipeNode final : Node {
    int line;
    bool isAssign = false;
    std::vector<std::unique_ptr<VariableNode>> decl;
    std::vector<std::unique_ptr<CommandNode>> cmds;
    PipeNode(uint32_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
    ~PipeNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

struct ActionNode final : Node {
    int line;
    std::unique_ptr<PipeNode> pipe;
    ActionNode(uint32_t p, int l, std::unique_ptr<PipeNode> pp)
        : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
    ~ActionNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

enum class Builtin : uint8_t {
    None,
    And,
    Or,
    Not,
    Len,
    Index,
    Slice,
    Print,
    Printf,
    Println,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Html,
    Js,
    Urlquery,
    Call,
};
Builtin FindBuiltin(std::string_view name);

struct IdentifierNode final : Node {
    std::string ident;
    const Func* func = nullptr;  // from the table, which wins over a builtin
    Builtin builtin = Builtin::None;
    IdentifierNode(uint32_t p, std::string_view name)
        : Node(NodeType::Identifier, p), ident(name) {}
    void WriteTo(std::string& out) const override { out += ident; }
};

struct DotNode final : Node {
    explicit DotNode(uint32_t p) : Node(NodeType::Dot, p) {}
    void WriteTo(std::string& out) const override { out += '.'; }
};

struct NilNode final : Node {
    explicit NilNode(uint32_t p) : Node(NodeType::Nil, p) {}
    void WriteTo(std::string& out) const override { out += "nil"; }
};

struct FieldNode final : Node {
    std::vector<std::string> ident;
    FieldNode(uint32_t p, std::string_view dotted);  // ".a.b"
    void WriteTo(std::string& out) const override;
};

struct ChainNode final : Node {
    NodePtr node;
    std::vector<std::string> field;
    ChainNode(uint32_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
    ~ChainNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

struct BoolNode final : Node {
    bool value;
    BoolNode(uint32_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
    void WriteTo(std::string& out) const override { out += value ? "true" : "false"; }
};

struct NumberNode final : Node {
    bool isInt = false, isUint = false, isFloat = false, isComplex = false;
    int64_t int64 = 0;
    uint64_t uint64 = 0;
    double float64 = 0, real = 0, imag = 0;
    std::string text;
    NumberNode(uint32_t p, std::string_view t) : Node(NodeType::Number, p), text(t) {}
    void WriteTo(std::string& out) const override { out += text; }
};

struct StringNode final : Node {
    std::string quoted;
    Value value;  // the unquoted text, made once
    StringNode(uint32_t p, std::string_view q, std::string t)
        : Node(NodeType::String, p), quoted(q), value(Value::String(std::move(t))) {}
    void WriteTo(std::string& out) const override { out += quoted; }
};

// if, range and with.
struct BranchNode final : Node {
    int line;
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list, elseList;
    BranchNode(NodeType t, uint32_t p, int l) : Node(t, p), line(l) {}
    ~BranchNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

struct TemplateNode final : Node {
    int line;
    std::string name;
    std::unique_ptr<PipeNode> pipe;  // may be null
    TemplateNode(uint32_t p, int l, std::string n, std::unique_ptr<PipeNode> pp)
        : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pp)) {}
    ~TemplateNode() override { DestroyChildren(*this); }
    void ReleaseChildren(std::vector<NodePtr>& work) override;
    void WriteTo(std::string& out) const override;
};

// break, continue, and the end and else markers the parser uses internally.
struct MarkerNode final : Node {
    int line;
    MarkerNode(NodeType t, uint32_t p, int l) : Node(t, p), line(l) {}
    void WriteTo(std::string& out) const override;
};

// The tree's text form with text nodes quoted, as Go's parser tests print it.
std::string Dump(const Node& n);

// A parsed text: the named trees it defines, all over the same source.
struct ParsedTree {
    std::string name;
    std::string text;
    std::unordered_map<std::string, std::unique_ptr<ListNode>> trees;
    const ListNode* Find(std::string_view n) const {
        auto it = trees.find(std::string(n));
        return it == trees.end() ? nullptr : it->second.get();
    }
};

}  // namespace ostra::tmpl
