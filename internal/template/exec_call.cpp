// Function, method and builtin calls with Go's argument checking (evalCall).
#include <array>
#include <exception>

#include "internal/bigstack/bigstack.hpp"
#include "internal/template/exec_state.hpp"

namespace ostra::tmpl {

using value::GoKind;

namespace {

// Carries out one call from a template: evalCall checks the argument count against a Callable,
// evaluates the argument nodes to the parameter types, then dispatches to a builtin, a method or a
// table function. BuiltinCallable describes a builtin in that same form, so builtins share the
// count check and argument conversion. A piped value arrives as final and takes the last argument
// position. Failures leave through errorf, which does not return, so each step can rely on the
// checks before it.
const std::vector<const value::Type*>& builtinParams(Builtin b) {
    using value::types::Any;
    using value::types::String;
    // These lists are static because Callable keeps its params by reference, so they must outlive
    // the call.
    static const std::vector<const value::Type*> one{kReflectValue};
    static const std::vector<const value::Type*> two{kReflectValue, kReflectValue};
    static const std::vector<const value::Type*> anys{Any};
    static const std::vector<const value::Type*> printf{String, Any};
    switch (b) {
        case Builtin::Not:
        case Builtin::Len: return one;
        case Builtin::Print:
        case Builtin::Println:
        case Builtin::Html:
        case Builtin::Js:
        case Builtin::Urlquery: return anys;
        case Builtin::Printf: return printf;
        default: return two;  // and or index slice eq call: (v, ...v); ne lt le gt ge: (v, v)
    }
}

// For a variadic builtin the last listed parameter is the element type and may match nothing:
// print accepts zero arguments, while eq, with two entries, needs at least one.
bool builtinVariadic(Builtin b) {
    switch (b) {
        case Builtin::Not:
        case Builtin::Len:
        case Builtin::Ne:
        case Builtin::Lt:
        case Builtin::Le:
        case Builtin::Gt:
        case Builtin::Ge: return false;
        default: return true;
    }
}

}  // namespace

// The three null pointers are never read, since evalCall returns from its builtin branch before it
// looks at func, method or self.
Callable BuiltinCallable(Builtin b) {
    return Callable{builtinParams(b), builtinVariadic(b), nullptr, nullptr, nullptr, b};
}

// Int8 turns 300 into 44 and 200 into -56; kinds not listed keep all 64 bits.
int64_t truncSigned(int64_t v, const value::Type* t) {
    switch (t->kind) {
        case GoKind::Int8: return static_cast<int8_t>(v);
        case GoKind::Int16: return static_cast<int16_t>(v);
        case GoKind::Int32: return static_cast<int32_t>(v);
        default: return v;
    }
}

uint64_t truncUnsigned(uint64_t v, const value::Type* t) {
    switch (t->kind) {
        case GoKind::Uint8: return static_cast<uint8_t>(v);
        case GoKind::Uint16: return static_cast<uint16_t>(v);
        case GoKind::Uint32: return static_cast<uint32_t>(v);
        default: return v;
    }
}

// Without the error, nested would hand back its default-constructed result as though f had run.
void ExecState::hop(const std::function<void()>& fn) {
    if (!bigstack::Run(fn))
        errorf("exceeded maximum nesting depth (" + std::to_string(nesting_) + ")");
}

Val ExecState::evalCall(const Val& dot, const Callable& c, const Node* node, std::string_view name,
                        std::span<const NodePtr> args, const Val* final) {
    if (!args.empty()) args = args.subspan(1);
    size_t numIn = args.size() + (final ? 1 : 0);
    size_t nParams = c.params.size();
    size_t numFixed = args.size();
    if (c.variadic) {
        numFixed = nParams - 1;
        if (numIn < numFixed) {
            errorf("wrong number of args for " + std::string(name) + ": want at least " +
                   std::to_string(nParams - 1) + " got " + std::to_string(args.size()));
        }
    } else if (numIn != nParams) {
        errorf("wrong number of args for " + std::string(name) + ": want " +
               std::to_string(nParams) + " got " + std::to_string(numIn));
    }
    // These evaluate their own arguments so they can stop early. The deciding argument itself is
    // returned, not a bool: and with 0 first yields 0 and leaves the rest unevaluated.
    if (c.builtin == Builtin::And || c.builtin == Builtin::Or) {
        bool isOr = c.builtin == Builtin::Or;
        Val v;
        for (const auto& arg : args) {
            v = evalArg(dot, kReflectValue, arg.get());
            if (Truth(v) == isOr) return v;
        }
        // The piped value is already evaluated, and becomes the result only if no earlier argument
        // decided.
        if (final) v = validateType(*final, kReflectValue);
        return v;
    }
    std::vector<Val> argv;
    argv.reserve(numIn);
    size_t i = 0;
    // The second bound matters when final fills the last fixed slot, as when printf gets only a
    // piped value.
    for (; i < numFixed && i < args.size(); ++i)
        argv.push_back(evalArg(dot, c.params[i], args[i].get()));
    if (c.variadic) {
        const value::Type* elem = c.params.back();
        for (; i < args.size(); ++i) argv.push_back(evalArg(dot, elem, args[i].get()));
    }
    if (final) {
        const value::Type* t = c.params.back();
        // The index of final is numIn - 1. For printf, a lone piped value has index 0 and must be
        // a String; after one written argument it has index 1 and takes the variadic type.
        if (c.variadic && numIn - 1 < numFixed) t = c.params[numIn - 1];
        argv.push_back(validateType(*final, t));
    }
    if (c.builtin != Builtin::None) {
        std::string err;
        Val result = CallBuiltin(c.builtin, argv, err);
        if (!err.empty()) {
            at(node);
            errorf("error calling " + std::string(name) + ": " + err);
        }
        return result;
    }
    if (c.method && c.self->IsObject() && !c.self->AsObject()) {
        // A method of a nil pointer, as Go reports the dereference its call makes.
        at(node);
        errorf("error calling " + std::string(name) +
               ": runtime error: invalid memory address or nil pointer dereference");
    }
    // An invalid argument is passed as a nil Value, because functions receive plain Values with no
    // validity flag.
    std::vector<Value> values;
    values.reserve(argv.size());
    for (Val& a : argv) values.push_back(a.valid ? std::move(a.v) : Value());
    Result<Value> r = Value();
    try {
        r = c.method ? c.method->call(*c.self, values) : c.func->call(values);
    } catch (const std::exception& e) {
        // A throwing function fails the call, as a panicking Go function does.
        r = fail(e.what());
    }
    if (!r) {
        at(node);
        errorf("error calling " + std::string(name) + ": " + r.error().message());
    }
    // A nil result is an empty interface, which prints as <no value> once unwrapped.
    if (r->IsNil()) return Val::Iface(Value());
    return Val::Of(std::move(*r));
}

}  // namespace ostra::tmpl
