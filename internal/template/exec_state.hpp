#pragma once
// The executor's state (exec.go's state): output, variables, the node being executed.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/template/exec.hpp"
#include "internal/template/template.hpp"

namespace ostra::tmpl {

inline constexpr int kMaxExecDepth = 100000;
// Nested if/with/range/template/pipeline levels. Go has no such limit but runs out of stack
// far beyond it; we stop with an error well inside the big stack.
inline constexpr int kMaxNesting = 1000000;
// One execution's whole output, like the limit on any single function's result.
inline constexpr size_t kMaxOutputBytes = size_t{64} << 20;

enum class Flow : uint8_t { Normal, Break, Continue };

// A value in the data, seen through a field chain without copying it.
struct Ref {
    const Value* v = nullptr;
    bool valid = false;
    bool iface = false;
};

// What evalCall calls: a table function, a method with its receiver, or a builtin.
struct Callable {
    const std::vector<const value::Type*>& params;
    bool variadic;
    const Func* func;
    const value::Method* method;
    const Value* self;
    Builtin builtin;
};
Callable BuiltinCallable(Builtin b);

class ExecState {
public:
    ExecState(const ParsedTree& tree, std::string& out, MissingKey missing = MissingKey::Default)
        : tree_(tree), out_(out), outStart_(out.size()), name_(tree.name), missingKey_(missing) {}

    void Run(const Val& data, const ListNode* root) {
        vars_.push_back({"$", data});
        walk(data, root);
    }
    [[noreturn]] void errorf(std::string_view msg) const;
    void clearNode() { node_ = nullptr; }

private:
    struct Var {
        std::string_view name;
        Val value;
    };

    const ParsedTree& tree_;
    std::string& out_;
    size_t outStart_;
    const Node* node_ = nullptr;
    std::vector<Var> vars_;
    std::string_view name_;
    MissingKey missingKey_;
    int depth_ = 0;
    int nesting_ = 0;

    void at(const Node* n) { node_ = n; }
    // Appends text, or fails once the output would pass kMaxOutputBytes.
    void emit(std::string_view text) {
        if (text.size() > kMaxOutputBytes - (out_.size() - outStart_)) outputTooLarge();
        out_ += text;
    }
    // After an append of unknown length.
    void checkOutput() {
        if (out_.size() - outStart_ > kMaxOutputBytes) outputTooLarge();
    }
    [[noreturn]] void outputTooLarge() const;
    std::string errorPrefix() const;
    void setVar(std::string_view name, Val value);
    const Val& varValue(std::string_view name) const;
    void hop(const std::function<void()>& fn);

    // Runs f one nesting level deeper; every kHopNesting levels on a new stack segment.
    template <class F>
    auto nested(F&& f) -> decltype(f()) {
        struct Guard {
            int& n;
            ~Guard() { --n; }
        } guard{++nesting_};
        if (nesting_ > kMaxNesting) {
            errorf("exceeded maximum nesting depth (" + std::to_string(kMaxNesting) + ")");
        }
        if (nesting_ % kHopNesting != 0) return f();
        decltype(f()) result{};
        hop([&] { result = f(); });
        return result;
    }
    static constexpr int kHopNesting = 1000;

    Flow walk(const Val& dot, const Node* node);
    Flow walkIfOrWith(const Val& dot, const BranchNode* node);
    Flow walkRange(const Val& dot, const BranchNode* r);
    void walkTemplate(const Val& dot, const TemplateNode* t);
    Val evalPipeline(const Val& dot, const PipeNode* pipe) {
        return nested([&] { return evalPipelineInner(dot, pipe); });
    }
    Val evalPipelineInner(const Val& dot, const PipeNode* pipe);
    void notAFunction(std::span<const NodePtr> args, const Val* final);
    Val evalCommand(const Val& dot, const CommandNode* cmd, const Val* final);
    Val idealConstant(const NumberNode* c);
    Val evalFieldNode(const Val& dot, const FieldNode* field, std::span<const NodePtr> args,
                      const Val* final);
    Val evalChainNode(const Val& dot, const ChainNode* chain, std::span<const NodePtr> args,
                      const Val* final);
    Val evalVariableNode(const Val& dot, const VariableNode* variable,
                         std::span<const NodePtr> args, const Val* final);
    Val evalFieldChain(const Val& dot, const Val& receiver, const Node* node,
                       std::span<const std::string> ident, std::span<const NodePtr> args,
                       const Val* final);
    Ref evalField(const Val& dot, std::string_view fieldName, const Node* node,
                  std::span<const NodePtr> args, const Val* final, Ref receiver, Val& hold);
    Val evalFunction(const Val& dot, const IdentifierNode* node, const Node* cmd,
                     std::span<const NodePtr> args, const Val* final);
    Val evalCall(const Val& dot, const Callable& c, const Node* node, std::string_view name,
                 std::span<const NodePtr> args, const Val* final);
    Val validateType(Val value, const value::Type* typ);
    static bool assignable(const Val& v, const value::Type* typ);
    Val evalArg(const Val& dot, const value::Type* typ, const Node* n);
    Val evalEmptyInterface(const Val& dot, const Node* n);
    void printValue(const Node* n, const Val& v);
    bool printFast(const Val& dot, const ActionNode* a);
};

// reflect's SetInt/SetUint into a narrower integer type keep the low bits.
int64_t truncSigned(int64_t v, const value::Type* t);
uint64_t truncUnsigned(uint64_t v, const value::Type* t);

}  // namespace ostra::tmpl
