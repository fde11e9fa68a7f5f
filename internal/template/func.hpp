#pragma once
// Functions callable from templates, declared with their Go signatures so that argument
// conversion and the errors it gives match the Go engine.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl {

using value::Type;
using value::Value;

// The arguments arrive converted to the declared parameter types (for a variadic function,
// every extra argument to the last parameter's type). An error ends execution with
// "error calling NAME: <message>", as a Go function's non-nil error or panic does.
using FuncImpl = std::function<Result<Value>(std::span<const Value> args)>;

struct Func {
    std::string name;
    std::vector<const Type*> params;  // for a variadic function the last is the element type
    bool variadic = false;
    bool returnsError = false;  // Go signature (T, error)
    FuncImpl call;
};

class FuncTable {
public:
    // Adds a function, replacing an earlier one of the same name.
    void Add(Func func);
    // Looks a name up without allocating; nullptr when absent.
    const Func* Find(std::string_view name) const;
    size_t Size() const { return funcs_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Func, Hash, std::equal_to<>> funcs_;
};

// The general-purpose function library (internal/template/funcs), added to table.
void RegisterLibrary(FuncTable& table);

// Go's fmt.Sprintf over our values (the verbs, flags and %!verb(type=value) forms of fmt).
std::string Sprintf(std::string_view format, std::span<const Value> args);
// Go's strconv.Quote.
std::string Quote(std::string_view s);

}  // namespace ostra::tmpl
