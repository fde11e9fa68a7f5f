#pragma once
// Execution of a parsed tree, as Go's text/template exec.go walks it.

#include <string>
#include <string_view>
#include <vector>

#include "internal/template/tree.hpp"

namespace ostra::tmpl {

// A value as the executor sees it: Go's reflect.Value, which may be invalid (a missing key)
// or have the static type interface {} (an element of a map or list of interfaces).
struct Val {
    Value v;
    bool valid = false;
    bool iface = false;

    static Val Invalid() { return {}; }
    static Val Of(Value x) { return {std::move(x), true, false}; }
    static Val Iface(Value x) { return {std::move(x), true, true}; }
    // Unwraps interface {} one level, as the engine does after each command ("lovely").
    Val Concrete() const& {
        if (!iface) return *this;
        if (v.IsNil()) return Invalid();
        return Of(v);
    }
    void MakeConcrete() {
        if (!iface) return;
        iface = false;
        if (v.IsNil()) valid = false;
    }
    // Go's name of the static type, for messages.
    std::string_view TypeName() const {
        if (iface) return "interface {}";
        return v.IsNil() ? "<nil>" : std::string_view(v.type()->name);
    }
};

// Errors unwind to Template::Execute, as Go's exec panics unwind to errRecover.
struct ExecFailure {
    std::string message;
};

// The sentinel parameter type of builtins that take Go's reflect.Value (the value as is).
extern const value::Type* const kReflectValue;

// Builtins implemented in builtins.cpp; args evaluated per their parameter types.
Val CallBuiltin(Builtin b, std::vector<Val>& args, std::string& err);
bool Truth(const Val& v);
// isTrue: ok is false for values if/with cannot test.
bool IsTrue(const Val& v, bool& ok);
Val IndirectInterface(const Val& v);
// The zero value of a type, as reflect.Zero gives it.
Val ZeroOf(const value::Type* t);

}  // namespace ostra::tmpl
