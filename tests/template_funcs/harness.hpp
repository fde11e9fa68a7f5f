#pragma once
// Calls the function library's functions by name through a function table holding the whole
// library. Arguments must already have the declared parameter types, up to the conversions
// the engine makes for untyped number constants; the engine's conversion is not under test.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/template/func.hpp"

namespace funcs_test {

using ostra::tmpl::Value;

// Local time is New York in every test (set before the first use of the local zone).
void EnsureTestZone();

// found, when given, receives the function (nullptr when there is none).
ostra::Result<Value> Call(const std::string& name, std::vector<Value> args = {},
                          const ostra::tmpl::Func** found = nullptr);
// "<%v form>|<%T>" of a call's result ("<no value>|<nil>" for nil), or
// "ERR error calling NAME: MSG", the forms the typed corpus records.
std::string Show(const std::string& name, std::vector<Value> args = {});
// The default text form of a call's result, or "ERROR: <message>".
std::string Text(const std::string& name, std::vector<Value> args = {});
// Calls a method of a value's type.
ostra::Result<Value> CallMethod(const Value& self, const std::string& name,
                                std::vector<Value> args = {});

// A value from the typed corpus's JSON: numbers as int or float64, arrays as []interface {},
// objects as map[string]interface {}; {"int64": N} and {"strings": [...]} for those types.
Value FromJson(const nlohmann::json& j);

inline Value S(std::string s) { return Value::String(std::move(s)); }
inline Value I(int64_t i) { return Value::Int(i); }
inline Value I64(int64_t i) { return Value::Int(i, ostra::value::types::Int64); }
inline Value F(double f) { return Value::Float(f); }
Value L(std::vector<Value> items);
Value M(std::vector<std::pair<std::string, Value>> entries);

}  // namespace funcs_test
