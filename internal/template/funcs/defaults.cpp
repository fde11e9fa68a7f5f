// Defaults and flow: default, empty, coalesce, all, any, ternary, fail, deepCopy.
#include <string>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/deep.hpp"
#include "internal/template/funcs/groups_a.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

Result<Value> copyArg(Args a) {
    // Copying needs a type to start from.
    if (a[0].IsNil()) return fail("reflect: call of reflect.Value.Type on zero Value");
    return funcs::deepCopy(a[0]);
}

}  // namespace

void registerDefaults(FuncTable& t) {
    const auto* A = types::Any;
    auto add = [&](std::string name, std::vector<const value::Type*> params, bool variadic,
                   bool returnsError, std::function<Result<Value>(Args)> f) {
        t.Add(Func{std::move(name), std::move(params), variadic, returnsError, std::move(f)});
    };
    add("default", {A, A}, true, false, [](Args a) -> Result<Value> {
        if (a.size() < 2 || isEmpty(a[1])) return a[0];
        return a[1];
    });
    add("empty", {A}, false, false, [](Args a) -> Result<Value> { return Value::Bool(isEmpty(a[0])); });
    add("coalesce", {A}, true, false, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (!isEmpty(v)) return v;
        }
        return nilValue();
    });
    add("all", {A}, true, false, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (isEmpty(v)) return Value::Bool(false);
        }
        return Value::Bool(true);
    });
    add("any", {A}, true, false, [](Args a) -> Result<Value> {
        for (const Value& v : a) {
            if (!isEmpty(v)) return Value::Bool(true);
        }
        return Value::Bool(false);
    });
    add("ternary", {A, A, types::Bool}, false, false, [](Args a) -> Result<Value> {
        return a[2].AsBool() ? a[0] : a[1];
    });
    add("fail", {types::String}, false, true, [](Args a) -> Result<Value> {
        return fail(a[0].AsString());
    });
    add("deepCopy", {A}, false, false, copyArg);
    add("mustDeepCopy", {A}, false, true, copyArg);
}

}  // namespace ostra::tmpl::funcs
