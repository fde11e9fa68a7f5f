// Type inspection: Go's type and kind names of values.
#include <string>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/deep.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

// Binds the inspection functions. Each Is variant takes the expected name first and the value
// second, and compares it with exactly the text that typeOf or kindOf would return.
void registerReflect(FuncTable& t) {
    using Args = std::span<const Value>;
    const auto* A = types::Any;
    const auto* S = types::String;
    Define(t, "typeOf", {A}, [](Args a) -> Result<Value> { return Value::String(typeName(a[0])); });
    Define(t, "typeIs", {S, A},
           [](Args a) -> Result<Value> { return Value::Bool(a[0].AsString() == typeName(a[1])); });
    Define(t, "typeIsLike", {S, A}, [](Args a) -> Result<Value> {
        std::string name = typeName(a[1]);
        // The expected name also matches a pointer to that type: "T" accepts both "T" and "*T".
        // The reverse does not hold, since an expected "*T" is not matched by a plain "T".
        return Value::Bool(a[0].AsString() == name || "*" + a[0].AsString() == name);
    });
    Define(t, "kindOf", {A}, [](Args a) -> Result<Value> { return Value::String(kindName(a[0])); });
    Define(t, "kindIs", {S, A},
           [](Args a) -> Result<Value> { return Value::Bool(a[0].AsString() == kindName(a[1])); });
    Define(t, "deepEqual", {A, A},
           [](Args a) -> Result<Value> { return Value::Bool(deepEqual(a[0], a[1])); });
}

}  // namespace ostra::tmpl::funcs
