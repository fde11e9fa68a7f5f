// Conversions with the library's loose casting rules.
#include <string>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/groups_a.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

void registerConversion(FuncTable& t) {
    using Args = std::span<const Value>;
    const auto* A = types::Any;
    auto add = [&](std::string name, std::vector<const value::Type*> params,
                   std::function<Result<Value>(Args)> f) {
        t.Add(Func{std::move(name), std::move(params), false, false, std::move(f)});
    };
    // Errors read as 0, as the library wraps its parser.
    add("atoi", {types::String}, [](Args a) -> Result<Value> {
        int64_t clamped = 0;
        return Value::Int(parseInt(a[0].AsString(), 10, &clamped).value_or(clamped));
    });
    add("int", {A}, [](Args a) -> Result<Value> { return Value::Int(toInt64(a[0])); });
    add("int64", {A}, [](Args a) -> Result<Value> {
        return Value::Int(toInt64(a[0]), types::Int64);
    });
    add("float64", {A}, [](Args a) -> Result<Value> { return Value::Float(toFloat64(a[0])); });
    // Reads the value's text form as octal (file modes such as "0755").
    add("toDecimal", {A}, [](Args a) -> Result<Value> {
        return Value::Int(parseInt(value::FormatDefault(a[0]), 8).value_or(0), types::Int64);
    });
}

}  // namespace ostra::tmpl::funcs
