#pragma once
// Go's fmt over our values, for printf, print and println: Sprintf's verbs and flags,
// Sprint's and Sprintln's spacing, map key order, and complex numbers' text forms.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/value/value.hpp"

namespace ostra::tmpl {

// fmt.Sprintf, fmt.Sprint and fmt.Sprintln, appending to out.
void AppendSprintf(std::string& out, std::string_view format, std::span<const value::Value> args);
void AppendSprint(std::string& out, std::span<const value::Value> args);
void AppendSprintln(std::string& out, std::span<const value::Value> args);

// Sorts general-map entries in the order Go prints and ranges over them (fmtsort).
void SortKeys(std::vector<std::pair<value::Value, value::Value>>& entries);

// Imaginary constants of the template language print as Go's complex128 does.
const value::Type* ComplexType();
value::Value MakeComplex(double re, double im);
bool AsComplex(const value::Value& v, double& re, double& im);

}  // namespace ostra::tmpl
