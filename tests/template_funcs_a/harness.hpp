#pragma once
// Calls group A's functions by name through a function table. Arguments must already have
// the declared parameter types; the template engine's conversion is not under test here.

#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/template/func.hpp"

namespace funcs_a_test {

using ostra::tmpl::Value;

ostra::Result<Value> Call(const std::string& name, std::vector<Value> args = {});
// "<%v form>|<%T>" of a call's result ("<no value>|<nil>" for nil), or
// "ERR error calling NAME: MSG", the forms the corpus records.
std::string Show(const std::string& name, std::vector<Value> args = {});

// A value from the corpus's JSON: numbers as int or float64, arrays as []interface {},
// objects as map[string]interface {}; {"int64": N} and {"strings": [...]} for those types.
Value FromJson(const nlohmann::json& j);

inline Value S(std::string s) { return Value::String(std::move(s)); }
inline Value I(int64_t i) { return Value::Int(i); }
inline Value F(double f) { return Value::Float(f); }
Value L(std::vector<Value> items);
Value M(std::vector<std::pair<std::string, Value>> entries);

}  // namespace funcs_a_test
