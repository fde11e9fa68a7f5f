// Type inspection: Go's type and kind names of values.
#include <string>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/deep.hpp"
#include "internal/template/funcs/groups_a.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

void registerReflect(FuncTable& t) {
    using Args = std::span<const Value>;
    const auto* A = types::Any;
    const auto* S = types::String;
    auto add = [&](std::string name, std::vector<const value::Type*> params,
                   std::function<Result<Value>(Args)> f) {
        t.Add(Func{std::move(name), std::move(params), false, false, std::move(f)});
    };
    add("typeOf", {A}, [](Args a) -> Result<Value> { return Value::String(typeName(a[0])); });
    add("typeIs", {S, A}, [](Args a) -> Result<Value> {
        return Value::Bool(a[0].AsString() == typeName(a[1]));
    });
    add("typeIsLike", {S, A}, [](Args a) -> Result<Value> {
        std::string name = typeName(a[1]);
        return Value::Bool(a[0].AsString() == name || "*" + a[0].AsString() == name);
    });
    add("kindOf", {A}, [](Args a) -> Result<Value> { return Value::String(kindName(a[0])); });
    add("kindIs", {S, A}, [](Args a) -> Result<Value> {
        return Value::Bool(a[0].AsString() == kindName(a[1]));
    });
    add("deepEqual", {A, A}, [](Args a) -> Result<Value> {
        return Value::Bool(deepEqual(a[0], a[1]));
    });
}

}  // namespace ostra::tmpl::funcs
