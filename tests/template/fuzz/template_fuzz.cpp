// libFuzzer target: any text through the lexer and parser; texts that parse are dumped and,
// unless they could run for very long (long numbers to range over, many nested loops or
// template calls), executed against small data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/template/parser.hpp"
#include "internal/template/template.hpp"

using ostra::value::Value;

namespace {

const ostra::tmpl::FuncTable& funcs() {
    static const ostra::tmpl::FuncTable table = [] {
        ostra::tmpl::FuncTable t;
        ostra::tmpl::Func f;
        f.name = "config";
        f.params = {ostra::value::types::String};
        f.call = [](std::span<const Value> args) -> ostra::Result<Value> { return args[0]; };
        t.Add(f);
        return t;
    }();
    return table;
}

const Value& data() {
    static const Value d = [] {
        Value list =
            Value::MakeList({Value::Int(1), Value::String("x"), Value(), Value::Float(2.5)});
        Value inner = Value::MakeMap({{"a", Value::Int(1)}, {"b", list}, {"c", Value()}});
        return Value::MakeMap(
            {{"config", inner}, {"secrets", Value::MakeMap()}, {"s", Value::String("str")}});
    }();
    return d;
}

size_t count(const std::string& s, const char* word) {
    size_t n = 0;
    for (size_t p = s.find(word); p != std::string::npos; p = s.find(word, p + 1)) ++n;
    return n;
}

bool mayRunLong(const std::string& s) {
    size_t digits = 0;
    for (char c : s) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits >= 4) return true;
    }
    return count(s, "range") > 3 || count(s, "template") + count(s, "block") > 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    ostra::tmpl::ParsedTree tree;
    tree.name = "ostra";
    tree.text = text;
    if (!ostra::tmpl::ParseInto(tree, tree.name, tree.text, funcs())) return 0;
    for (const auto& [name, root] : tree.trees) (void)ostra::tmpl::Dump(*root);
    if (mayRunLong(text)) return 0;
    auto t = ostra::tmpl::Template::Parse("ostra", text, funcs());
    if (!t) __builtin_trap();  // parsed once, must parse again
    std::string out;
    (void)t->Execute(out, data());
    return 0;
}
