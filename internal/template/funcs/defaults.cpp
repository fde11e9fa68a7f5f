// Defaults and flow: default, empty, coalesce, all, any, ternary, fail, deepCopy.
#include <string>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/deep.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

// Backs both deepCopy and mustDeepCopy, which are registered with different flags but run the same
// code.
Result<Value> copyArg(Args a) {
    // Copying needs a type to start from.
    if (a[0].IsNil()) return fail("reflect: call of reflect.Value.Type on zero Value");
    return funcs::deepCopy(a[0]);
}

}  // namespace

void registerDefaults(FuncTable& t) {
    const auto* A = types::Any;
    Define(t, "default", {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
        // The default comes first and the value second, so a value can be piped in; when it is
        // left out, the default is returned.
        if (a.size() < 2 || isEmpty(a[1])) return a[0];
        return a[1];
    });
    Define(t, "empty", {A}, [](Args a) -> Result<Value> { return Value::Bool(isEmpty(a[0])); });
    Define(t, "coalesce", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (!isEmpty(v)) return v;
        }
        // With no non-empty argument the result is nil, not the last value tried.
        return nilValue();
    });
    Define(t, "all", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (isEmpty(v)) return Value::Bool(false);
        }
        // An empty argument list gives true here and false in "any" below.
        return Value::Bool(true);
    });
    Define(t, "any", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (!isEmpty(v)) return Value::Bool(true);
        }
        return Value::Bool(false);
    });
    // The condition comes last: ternary "yes" "no" true takes a[0] and gives yes, while false
    // takes a[1].
    Define(t, "ternary", {A, A, types::Bool},
           [](Args a) -> Result<Value> { return a[2].AsBool() ? a[0] : a[1]; });
    Define(t, "fail", {types::String}, {.returnsError = true},
           [](Args a) -> Result<Value> { return fail(a[0].AsString()); });
    Define(t, "deepCopy", {A}, copyArg);
    Define(t, "mustDeepCopy", {A}, {.returnsError = true}, copyArg);
}

}  // namespace ostra::tmpl::funcs
