#pragma once
// Calls group B's functions by name through a function table, with arguments already of
// the declared parameter types (the template engine's conversion is not under test here).

#include <initializer_list>
#include <string>
#include <vector>

#include "internal/template/func.hpp"

namespace funcs_b_test {

using ostra::tmpl::Value;

// Local time is New York in every test (set before the first use of the local zone).
void EnsureTestZone();

ostra::Result<Value> Call(const std::string& name, std::initializer_list<Value> args = {});
ostra::Result<Value> CallVector(const std::string& name, const std::vector<Value>& args,
                                const ostra::tmpl::Func** found = nullptr);
// The default text form of a call's result, or "ERROR: <message>".
std::string Show(const std::string& name, std::initializer_list<Value> args = {});
// Calls a method of a value's type.
ostra::Result<Value> CallMethod(const Value& self, const std::string& name, std::initializer_list<Value> args = {});

inline Value S(std::string s) { return Value::String(std::move(s)); }
inline Value I(int64_t i) { return Value::Int(i); }
inline Value I64(int64_t i) { return Value::Int(i, ostra::value::types::Int64); }

}  // namespace funcs_b_test
