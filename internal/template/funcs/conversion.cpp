// Conversions with the library's loose casting rules.
#include <string>

#include "internal/strconv/strconv.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

void registerConversion(FuncTable& t) {
    using Args = std::span<const Value>;
    const auto* A = types::Any;
    // strconv.Atoi with its error dropped: 0 for bad text, the clamped bound out of range.
    Define(t, "atoi", {types::String}, [](Args a) -> Result<Value> {
        return Value::Int(strconv::ParseInt(a[0].AsString(), 10, 64).value);
    });
    Define(t, "int", {A}, [](Args a) -> Result<Value> { return Value::Int(toInt64(a[0])); });
    Define(t, "int64", {A},
           [](Args a) -> Result<Value> { return Value::Int(toInt64(a[0]), types::Int64); });
    Define(t, "float64", {A},
           [](Args a) -> Result<Value> { return Value::Float(toFloat64(a[0])); });
    // Reads the value's text form as octal (file modes such as "0755").
    Define(t, "toDecimal", {A}, [](Args a) -> Result<Value> {
        auto n = strconv::ParseInt(value::FormatDefault(a[0]), 8, 64);
        return Value::Int(n ? n.value : 0, types::Int64);
    });
}

}  // namespace ostra::tmpl::funcs
