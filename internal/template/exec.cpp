// The executor: walks the tree with a stack of variables, as exec.go does.
#include "internal/template/exec_state.hpp"

#include <algorithm>

#include "internal/bigstack/bigstack.hpp"
#include "internal/template/printf/printf.hpp"
#include "internal/template/text.hpp"

namespace ostra::tmpl {

using value::GoKind;

namespace {

// Keeps idealConstant from taking the E in 0x1E for an exponent. A hexadecimal float has a p, as
// in 0x1p4, and is not counted here.
bool isHexInt(std::string_view s) {
    return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
           s.find_first_of("pP") == std::string_view::npos;
}

bool isInterfaceType(const value::Type* t) { return t && t->kind == GoKind::Interface; }

bool canBeNil(const value::Type* t) {
    if (t == kReflectValue) return true;
    switch (t->kind) {
        case GoKind::Chan:
        case GoKind::Func:
        case GoKind::Interface:
        case GoKind::Map:
        case GoKind::Pointer:
        case GoKind::Slice: return true;
        default: return false;
    }
}

std::string formatV(const Value& v) {
    std::string out;
    value::AppendDefault(out, v);
    return out;
}

}  // namespace

// Builds the location part of an error in Go's format from node_ and the tree's text; without a
// node only the template name is given.
std::string ExecState::errorPrefix() const {
    std::string out = "template: ";
    if (!node_) {
        out += tree_.name;
        out += ": ";
        return out;
    }
    size_t pos = std::min<size_t>(node_->pos, tree_.text.size());
    std::string_view text = std::string_view(tree_.text).substr(0, pos);
    size_t nl = text.rfind('\n');
    size_t byteNum = nl == std::string_view::npos ? pos : pos - (nl + 1);
    size_t lineNum = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    out += tree_.name;
    out += ':';
    out += std::to_string(lineNum);
    out += ':';
    out += std::to_string(byteNum);
    out += ": executing ";
    out += strconv::Quote(name_);
    out += " at <";
    node_->WriteTo(out);
    out += ">: ";
    return out;
}

// Throws and never returns, which is why functions ending in errorf need no return value after it.
// The steps that restore vars_, name_ and depth_ at the end of the walk functions are skipped
// then.
void ExecState::errorf(std::string_view msg) const {
    throw ExecFailure{errorPrefix() + std::string(msg)};
}

void ExecState::outputTooLarge() const {
    errorf("output exceeds the limit of " + std::to_string(kMaxOutputBytes >> 20) + " MiB");
}

void ExecState::setVar(std::string_view name, Val value) {
    // Searches from the newest entry, so an inner declaration hides an outer one of the same name.
    // The test before the decrement ends the unsigned count at 0 and covers an empty stack.
    for (size_t i = vars_.size(); i-- > 0;) {
        if (vars_[i].name == name) {
            vars_[i].value = std::move(value);
            return;
        }
    }
    errorf("undefined variable: " + std::string(name));
}

// Same search as setVar. The reference points into vars_ and can dangle once a declaration makes
// the vector grow, so copy the value before evaluating anything else.
const Val& ExecState::varValue(std::string_view name) const {
    for (size_t i = vars_.size(); i-- > 0;) {
        if (vars_[i].name == name) return vars_[i].value;
    }
    errorf("undefined variable: " + std::string(name));
}

// Runs one node and tells how it ended. Break and Continue are returned, not thrown: a list stops
// at the first one, if and with pass it on, and walkRange consumes it.
Flow ExecState::walk(const Val& dot, const Node* node) {
    at(node);
    switch (node->type) {
        case NodeType::Action: {
            const auto* a = static_cast<const ActionNode*>(node);
            // Only an action without declarations prints: {{$x := 1}} stores and writes nothing.
            // printFast returns false when it has not printed, and the general path then does the
            // work.
            if (a->pipe->decl.empty() && printFast(dot, a)) return Flow::Normal;
            Val val = evalPipeline(dot, a->pipe.get());
            if (a->pipe->decl.empty()) printValue(a, val);
            return Flow::Normal;
        }
        case NodeType::Break: return Flow::Break;
        case NodeType::Continue: return Flow::Continue;
        case NodeType::Comment: return Flow::Normal;
        case NodeType::If:
        case NodeType::With:
            return nested([&] { return walkIfOrWith(dot, static_cast<const BranchNode*>(node)); });
        case NodeType::List:
            for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
                Flow f = walk(dot, n.get());
                if (f != Flow::Normal) return f;
            }
            return Flow::Normal;
        case NodeType::Range:
            return nested([&] { return walkRange(dot, static_cast<const BranchNode*>(node)); });
        case NodeType::Template:
            return nested([&] {
                walkTemplate(dot, static_cast<const TemplateNode*>(node));
                return Flow::Normal;
            });
        case NodeType::Text: emit(static_cast<const TextNode*>(node)->text); return Flow::Normal;
        default: errorf("unknown node: " + node->String());
    }
}

Flow ExecState::walkIfOrWith(const Val& dot, const BranchNode* node) {
    // Variables declared in the pipeline or the branches live until this statement ends; cutting
    // vars_ back to mark removes them.
    size_t mark = vars_.size();
    Val val = evalPipeline(dot, node->pipe.get());
    bool ok;
    // The interface is opened first, because IsTrue calls any non-nil interface true, while an if
    // on one holding 0 must be false.
    bool truth = IsTrue(IndirectInterface(val), ok);
    if (!ok) errorf("if/with can't use " + formatV(val.v));
    Flow f = Flow::Normal;
    if (truth) {
        // A with makes its value the new dot, an if keeps the old one, and the else branch sees
        // the old dot in both cases.
        f = walk(node->type == NodeType::With ? val : dot, node->list.get());
    } else if (node->elseList) {
        f = walk(dot, node->elseList.get());
    }
    vars_.resize(mark);
    return f;
}

Flow ExecState::walkRange(const Val& dot, const BranchNode* r) {
    at(r);
    // Two marks: outer is before the pipeline's variables, mark after them. Each round cuts back
    // to mark, dropping what the body declared but keeping the loop variables; the end cuts back
    // to outer.
    size_t outer = vars_.size();
    Val val = evalPipeline(dot, r->pipe.get());  // never an interface: pipelines unwrap
    size_t mark = vars_.size();
    size_t ndecl = r->pipe->decl.size();
    bool ran = false;
    // Runs the body once; false when a {{break}} ends the loop.
    auto oneIteration = [&](const Val& index, const Val& elem) {
        // For {{range $i, $e := .xs}} the pipeline pushed $i, then $e, both with the whole list as
        // value. Each round puts the element in the top entry and the index in the one below.
        if (ndecl > 0) vars_[vars_.size() - 1].value = elem;
        if (ndecl > 1) vars_[vars_.size() - 2].value = index;
        Flow f = walk(elem, r->list.get());
        vars_.resize(mark);
        return f != Flow::Break;
    };
    const Value& v = val.v;
    if (val.valid) {
        if (v.IsList()) {
            if (const value::List* list = v.AsList(); list && !list->items.empty()) {
                ran = true;
                Value keep = v;  // the list stays alive while the body runs
                bool ifaceElems = isInterfaceType(v.type()->elem);
                for (size_t i = 0; i < list->items.size(); ++i) {
                    Val elem{list->items[i], true, ifaceElems};
                    if (!oneIteration(Val::Of(Value::Int(static_cast<int64_t>(i))), elem)) break;
                }
            }
        } else if (v.IsMap()) {
            if (const value::Map* map = v.AsMap(); map && !map->entries.empty()) {
                ran = true;
                // Go ranges over a sorted copy; so do we, which keeps unset in the body safe.
                std::vector<std::pair<Val, Val>> snapshot;
                snapshot.reserve(map->entries.size());
                bool ifaceElems = isInterfaceType(v.type()->elem);
                for (const auto& [k, item] : map->entries) {
                    snapshot.emplace_back(Val::Of(Value::String(k)), Val{item, true, ifaceElems});
                }
                for (const auto& [k, item] : snapshot) {
                    if (!oneIteration(k, item)) break;
                }
            }
        } else if (v.IsAnyMap()) {
            if (const value::AnyMap* map = v.AsAnyMap(); map && !map->entries.empty()) {
                ran = true;
                // A copy is sorted, so the order of the visits is set by SortKeys and the map
                // itself stays as it was.
                std::vector<std::pair<Value, Value>> snapshot = map->entries;
                SortKeys(snapshot);
                for (const auto& [k, item] : snapshot) {
                    if (!oneIteration(Val::Iface(k), Val::Iface(item))) break;
                }
            }
        } else if (v.IsInteger()) {
            if (ndecl > 1)
                errorf("can't use " + formatV(v) + " to iterate over more than one variable");
            // An integer n runs the body for 0 to n-1, with the numbers in the type of n: {{range
            // 3}} gives 0, 1, 2. Zero and negative values run nothing and leave it to the else
            // list.
            bool positive = v.type()->IsSigned() ? v.AsInt() > 0 : v.AsUint() > 0;
            if (positive) {
                ran = true;
                uint64_t n = v.type()->IsSigned() ? static_cast<uint64_t>(v.AsInt()) : v.AsUint();
                for (uint64_t i = 0; i < n; ++i) {
                    Value e = v.type()->IsSigned() ? Value::Int(static_cast<int64_t>(i), v.type())
                                                   : Value::Uint(i, v.type());
                    Val elem = Val::Of(std::move(e));
                    if (!oneIteration(elem, elem)) break;
                }
            }
        } else if (!v.IsNil()) {
            // A nil value is skipped like an empty one; other types that cannot be ranged over, a
            // string for one, are an error.
            errorf("range can't iterate over " + formatV(v));
        }
    }
    Flow f = Flow::Normal;
    // The else list runs with the old dot when no round was started; a round ended by break still
    // counts as run.
    if (!ran && r->elseList) f = walk(dot, r->elseList.get());
    vars_.resize(outer);
    return f == Flow::Break || f == Flow::Continue ? Flow::Normal : f;
}

// Runs a named template as Go does: on a fresh variable stack that holds only $, set to the new
// dot, so the caller's variables are out of reach.
void ExecState::walkTemplate(const Val& dot, const TemplateNode* t) {
    at(t);
    const ListNode* root = tree_.Find(t->name);
    if (!root) errorf("template " + strconv::Quote(t->name) + " not defined");
    if (depth_ == kMaxExecDepth) {
        errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    }
    // Evaluated while vars_ is still the caller's, since the argument may name the caller's
    // variables.
    Val newDot = evalPipeline(dot, t->pipe.get());
    std::vector<Var> saved;
    saved.swap(vars_);
    vars_.push_back({"$", newDot});
    std::string_view savedName = name_;
    name_ = t->name;
    ++depth_;
    // The returned Flow is dropped, so a break cannot leave the template and end a loop of the
    // caller.
    walk(newDot, root);
    --depth_;
    name_ = savedName;
    vars_.swap(saved);
}

// Feeds the result of each command to the next as its last argument and gives the final one to the
// declared variables. In {{1 | f 2}} f is called with 2 and then 1. A null pipe gives the invalid
// Val.
Val ExecState::evalPipelineInner(const Val& dot, const PipeNode* pipe) {
    if (!pipe) return {};
    at(pipe);
    Val value;
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
        // next is a separate object because the command reads value through the pointer while it
        // runs.
        Val next = evalCommand(dot, cmd.get(), have ? &value : nullptr);
        value = std::move(next);
        have = true;
        value.MakeConcrete();
    }
    for (const auto& var : pipe->decl) {
        if (pipe->isAssign) {
            // With = the variable must exist already and setVar fails otherwise; := pushes a new
            // entry, even if the name is in use.
            setVar(var->ident[0], value);
        } else {
            vars_.push_back({var->ident[0], value});
        }
    }
    return value;
}

// args[0] is the operand itself, so only further words or a piped value are arguments: {{3 4}} and
// {{1 | 3}} both fail.
void ExecState::notAFunction(std::span<const NodePtr> args, const Val* final) {
    if (args.size() > 1 || final)
        errorf("can't give argument to non-function " + args[0]->String());
}

// Splits commands by their first word: fields, chains, functions and variables are handed the
// arguments, while a constant, dot or parenthesised pipeline is refused if it has some.
Val ExecState::evalCommand(const Val& dot, const CommandNode* cmd, const Val* final) {
    const Node* first = cmd->args[0].get();
    std::span<const NodePtr> args(cmd->args);
    switch (first->type) {
        case NodeType::Field:
            return evalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
        case NodeType::Chain:
            return evalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
        case NodeType::Identifier:
            return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
        case NodeType::Pipe:
            notAFunction(args, final);
            return evalPipeline(dot, static_cast<const PipeNode*>(first));
        case NodeType::Variable:
            return evalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
        default: break;
    }
    at(first);
    notAFunction(args, final);
    switch (first->type) {
        case NodeType::Bool:
            return Val::Of(Value::Bool(static_cast<const BoolNode*>(first)->value));
        case NodeType::Dot: return dot;
        case NodeType::Nil: errorf("nil is not a command");
        case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(first));
        case NodeType::String: return Val::Of(static_cast<const StringNode*>(first)->value);
        default: break;
    }
    errorf("can't evaluate command " + strconv::Quote(first->String()));
}

Val ExecState::idealConstant(const NumberNode* c) {
    at(c);
    if (c->isComplex) return Val::Of(MakeComplex(c->real, c->imag));
    // A number may be valid as several types, so its spelling decides: 1e3 and 2.0 are floats,
    // 0x1E is an int, and a quoted character such as '.' is not a float despite its dot.
    if (c->isFloat && !isHexInt(c->text) && c->text[0] != '\'' &&
        c->text.find_first_of(".eEpP") != std::string::npos) {
        return Val::Of(Value::Float(c->float64));
    }
    if (c->isInt) return Val::Of(Value::Int(c->int64));
    if (c->isUint) errorf(c->text + " overflows int");
    return {};
}

Val ExecState::evalFieldNode(const Val& dot, const FieldNode* field, std::span<const NodePtr> args,
                             const Val* final) {
    at(field);
    return evalFieldChain(dot, dot, field, field->ident, args, final);
}

Val ExecState::evalChainNode(const Val& dot, const ChainNode* chain, std::span<const NodePtr> args,
                             const Val* final) {
    at(chain);
    if (chain->node->type == NodeType::Nil) {
        errorf("indirection through explicit nil in " + chain->String());
    }
    Val pipe = evalArg(dot, nullptr, chain->node.get());
    return evalFieldChain(dot, pipe, chain, chain->field, args, final);
}

Val ExecState::evalVariableNode(const Val& dot, const VariableNode* variable,
                                std::span<const NodePtr> args, const Val* final) {
    at(variable);
    const Val& value = varValue(variable->ident[0]);
    if (variable->ident.size() == 1) {
        notAFunction(args, final);
        return value;
    }
    // The chain may call functions that change variables; walk a copy.
    Val receiver = value;
    // The name in ident[0] is used up; for $x.a.b the chain walks a and b from the copy.
    return evalFieldChain(dot, receiver, variable,
                          std::span<const std::string>(variable->ident).subspan(1), args, final);
}

Val ExecState::evalFieldChain(const Val& dot, const Val& receiver, const Node* node,
                              std::span<const std::string> ident, std::span<const NodePtr> args,
                              const Val* final) {
    // Intermediate steps point into the receiver; only method results need a home.
    Ref cur{&receiver.v, receiver.valid, receiver.iface};
    // The two entries take turns, so in .M1.M2 the result of M1 stays in one while that of M2 is
    // written to the other. ident must have at least one entry.
    Val hold[2];
    int slot = 0;
    size_t n = ident.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        cur = evalField(dot, ident[i], node, {}, nullptr, cur, hold[slot]);
        slot ^= 1;
    }
    // Only the last name gets the arguments; the ones before are evaluated with none.
    Ref last = evalField(dot, ident[n - 1], node, args, final, cur, hold[slot]);
    if (!last.valid) return {};
    // Copies the value out, because last may point into hold, which ends with this function.
    return Val{*last.v, true, last.iface};
}

// Resolves one name, in order: method, map key, object field. The result points into the receiver
// or, for a method, into hold, so it is valid only as long as those are.
Ref ExecState::evalField(const Val& dot, std::string_view fieldName, const Node* node,
                         std::span<const NodePtr> args, const Val* final, Ref receiver, Val& hold) {
    // An absent receiver gives an absent result, so after a missing key the rest of the chain ends
    // quietly unless missingKey_ is Error.
    if (!receiver.valid) {
        if (missingKey_ == MissingKey::Error)
            errorf("nil data; no entry for key " + Quote(fieldName));
        return {};
    }
    std::string_view typ = receiver.iface        ? std::string_view("interface {}")
                           : receiver.v->IsNil() ? std::string_view("<nil>")
                                                 : std::string_view(receiver.v->type()->name);
    const Value& v = *receiver.v;
    if (receiver.iface && v.IsNil()) {
        errorf("nil pointer evaluating " + std::string(typ) + "." + std::string(fieldName));
    }
    if (v.IsNil()) return {};
    if (!v.type()->methods.empty()) {
        if (const value::Method* m = v.type()->FindMethod(fieldName)) {
            Callable c{m->params, m->variadic, nullptr, m, &v, Builtin::None};
            hold = evalCall(dot, c, node, fieldName, args, final);
            return {&hold.v, hold.valid, hold.iface};
        }
    }
    // args[0] is the field node itself, so one entry means no arguments.
    bool hasArgs = args.size() > 1 || final;
    if (v.IsMap() || v.IsAnyMap()) {
        if (hasArgs) errorf(std::string(fieldName) + " is not a method but has arguments");
        const Value* found = nullptr;
        if (v.IsMap()) {
            if (const value::Map* m = v.AsMap()) found = m->Find(fieldName);
        } else if (const value::AnyMap* m = v.AsAnyMap()) {
            found = m->Find(Value::String(std::string(fieldName)));
        }
        if (!found) {
            if (missingKey_ == MissingKey::Error)
                errorf("map has no entry for key " + Quote(fieldName));
            return {};
        }
        // The iface flag comes from the map's element type, so a nil stored in a map of interface
        // {} makes the next name fail as a nil pointer.
        return {found, true, isInterfaceType(v.type()->elem)};
    }
    if (v.IsObject()) {
        if (v.kind() == GoKind::Pointer && !v.AsObject()) {
            errorf("nil pointer evaluating " + std::string(typ) + "." + std::string(fieldName));
        }
        if (const value::Object* o = v.AsObject()) {
            if (const Value* f = o->Field(fieldName)) {
                if (hasArgs) {
                    errorf(std::string(fieldName) +
                           " has arguments but cannot be invoked as function");
                }
                return {f, true, false};
            }
        }
    }
    errorf("can't evaluate field " + std::string(fieldName) + " in type " + std::string(typ));
}

Val ExecState::evalFunction(const Val& dot, const IdentifierNode* node, const Node* cmd,
                            std::span<const NodePtr> args, const Val* final) {
    at(node);
    if (node->func) {
        Callable c{node->func->params, node->func->variadic, node->func, nullptr, nullptr,
                   Builtin::None};
        return evalCall(dot, c, cmd, node->ident, args, final);
    }
    return evalCall(dot, BuiltinCallable(node->builtin), cmd, node->ident, args, final);
}

// Fits a value to a parameter type. A null typ means anything goes; an absent value is turned into
// the type's zero value where the type can be nil.
Val ExecState::validateType(Val value, const value::Type* typ) {
    if (!value.valid) {
        if (!typ) return {};
        if (canBeNil(typ)) return typ == kReflectValue ? Val::Invalid() : ZeroOf(typ);
        errorf("invalid value; expected " + typ->name);
    }
    if (typ == kReflectValue) return value;
    if (typ && !assignable(value, typ)) {
        // An interface value is opened and tried again: an interface {} element holding an int is
        // accepted for an int parameter. The type in the error is then that of the content.
        if (value.iface && !value.v.IsNil()) {
            value = Val::Of(std::move(value.v));
            if (assignable(value, typ)) return value;
        }
        errorf("wrong type for value; expected " + typ->name + "; got " +
               std::string(value.TypeName()));
    }
    return value;
}

// Types match by address and nothing is converted, so an int value does not fit a float64
// parameter; only evalArg's constants adapt.
bool ExecState::assignable(const Val& v, const value::Type* typ) {
    if (typ == value::types::Any) return true;
    if (v.iface) return false;
    if (v.v.type() == typ) return true;
    // A value of a named type satisfies an interface its methods implement; our only
    // such interface is error, which no template value implements.
    return false;
}

// Evaluated nodes go through validateType; literals are built straight in the parameter's type, so
// a number with isFloat set becomes a float64 even if written as 3. The literal cases read
// typ->kind and need a non-null typ.
Val ExecState::evalArg(const Val& dot, const value::Type* typ, const Node* n) {
    at(n);
    switch (n->type) {
        case NodeType::Dot: return validateType(dot, typ);
        case NodeType::Nil:
            if (canBeNil(typ)) return typ == kReflectValue ? Val::Invalid() : ZeroOf(typ);
            errorf("cannot assign nil to " + typ->name);
        case NodeType::Field:
            return validateType(evalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr),
                                typ);
        case NodeType::Variable:
            return validateType(
                evalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr), typ);
        case NodeType::Pipe:
            return validateType(evalPipeline(dot, static_cast<const PipeNode*>(n)), typ);
        case NodeType::Identifier:
            return validateType(
                evalFunction(dot, static_cast<const IdentifierNode*>(n), n, {}, nullptr), typ);
        case NodeType::Chain:
            return validateType(evalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr),
                                typ);
        default: break;
    }
    // With no concrete type to aim for, a constant takes its own: evalEmptyInterface makes 3 an
    // int and 3.0 a float.
    if (typ == kReflectValue || typ == value::types::Any) return evalEmptyInterface(dot, n);
    const auto* num = n->type == NodeType::Number ? static_cast<const NumberNode*>(n) : nullptr;
    switch (typ->kind) {
        case GoKind::Bool:
            if (n->type == NodeType::Bool)
                return Val::Of(Value::Bool(static_cast<const BoolNode*>(n)->value));
            errorf("expected bool; found " + n->String());
        case GoKind::Complex64:
        case GoKind::Complex128:
            if (num && num->isComplex) return Val::Of(MakeComplex(num->real, num->imag));
            errorf("expected complex; found " + n->String());
        case GoKind::Float32:
        case GoKind::Float64:
            if (num && num->isFloat) return Val::Of(Value::Float(num->float64, typ));
            errorf("expected float; found " + n->String());
        case GoKind::String:
            if (n->type == NodeType::String)
                return Val::Of(static_cast<const StringNode*>(n)->value);
            errorf("expected string; found " + n->String());
        default: break;
    }
    if (typ->IsSigned()) {
        if (num && num->isInt) return Val::Of(Value::Int(truncSigned(num->int64, typ), typ));
        errorf("expected integer; found " + n->String());
    }
    if (typ->IsUnsigned()) {
        if (num && num->isUint) return Val::Of(Value::Uint(truncUnsigned(num->uint64, typ), typ));
        errorf("expected unsigned integer; found " + n->String());
    }
    if (typ->kind == GoKind::Interface) return evalEmptyInterface(dot, n);
    errorf("can't handle " + n->String() + " for arg of type " + typ->name);
}

Val ExecState::evalEmptyInterface(const Val& dot, const Node* n) {
    at(n);
    switch (n->type) {
        case NodeType::Bool: return Val::Of(Value::Bool(static_cast<const BoolNode*>(n)->value));
        case NodeType::Dot: return dot;
        case NodeType::Field:
            return evalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr);
        case NodeType::Identifier:
            return evalFunction(dot, static_cast<const IdentifierNode*>(n), n, {}, nullptr);
        case NodeType::Nil: errorf("evalEmptyInterface: nil (can't happen)");
        case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(n));
        case NodeType::String: return Val::Of(static_cast<const StringNode*>(n)->value);
        case NodeType::Variable:
            return evalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr);
        case NodeType::Pipe: return evalPipeline(dot, static_cast<const PipeNode*>(n));
        default: break;
    }
    errorf("can't handle assignment of " + n->String() + " to empty interface argument");
}

void ExecState::printValue(const Node* n, const Val& v) {
    at(n);
    if (!v.valid) {
        emit("<no value>");
        return;
    }
    GoKind k = v.v.kind();
    if (k == GoKind::Chan || k == GoKind::Func) {
        errorf("can't print " + n->String() + " of type " + std::string(v.TypeName()));
    }
    if (v.v.IsString()) return emit(v.v.AsString());
    value::AppendDefault(out_, v.v);
    // AppendDefault writes to out_ directly and not through emit, so the output limit is tested
    // here.
    checkOutput();
}

// {{.a.b}} and {{$x.a}}: print straight from the data without copying the value.
bool ExecState::printFast(const Val& dot, const ActionNode* a) {
    const PipeNode* pipe = a->pipe.get();
    if (pipe->cmds.size() != 1 || pipe->cmds[0]->args.size() != 1) return false;
    const Node* first = pipe->cmds[0]->args[0].get();
    // Takes only a lone field chain; everything else returns false before any output and goes
    // through evalPipeline.
    if (first->type != NodeType::Field) return false;
    const auto* field = static_cast<const FieldNode*>(first);
    at(pipe);
    at(field);
    // Same walk as evalFieldChain, but the last value is used through the pointer while hold is
    // still alive, which spares the copy.
    Ref cur{&dot.v, dot.valid, dot.iface};
    Val hold[2];
    int slot = 0;
    for (const auto& id : field->ident) {
        cur = evalField(dot, id, field, {}, nullptr, cur, hold[slot]);
        slot ^= 1;
    }
    at(a);
    if (!cur.valid || (cur.iface && cur.v->IsNil())) {
        emit("<no value>");
        return true;
    }
    GoKind k = cur.v->kind();
    // Nothing is written yet, so the general path can take over, and printValue raises the error
    // with the type in it.
    if (k == GoKind::Chan || k == GoKind::Func) return false;
    if (cur.v->IsString()) {
        emit(cur.v->AsString());
        return true;
    }
    value::AppendDefault(out_, *cur.v);
    checkOutput();
    return true;
}

}  // namespace ostra::tmpl
