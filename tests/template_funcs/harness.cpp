/*
 * Stands in for the template engine: looks a function up by name, checks the argument count,
 * applies the few number conversions the engine would, and calls it. Show and Text wrap Call and
 * turn failures into text for comparing, while CallMethod does the same lookup on a value's type.
 * The function table is shared by the whole process.
 */
#include "tests/template_funcs/harness.hpp"

#include <cstdlib>

namespace funcs_test {

namespace types = ostra::value::types;

namespace {

// Local time is New York for every test: a zone with daylight saving and history.
const bool kZoneSet = [] { return setenv("TZ", "America/New_York", 1) == 0; }();

// Built on first use and constant from then on, so tests cannot affect each other through it.
const ostra::tmpl::FuncTable& table() {
    static const ostra::tmpl::FuncTable t = [] {
        ostra::tmpl::FuncTable table;
        ostra::tmpl::RegisterLibrary(table);
        return table;
    }();
    return t;
}

// The conversions the engine makes for untyped number constants.
Value convert(const Value& v, const ostra::value::Type* to) {
    // The cast drops the fraction, so 2.9 becomes 2. Values that match neither rule pass through
    // unchanged, which means a wrong type reaches the function.
    if (to == types::Int && v.IsFloat()) return Value::Int(static_cast<int64_t>(v.AsFloat()));
    if (to == types::Float64 && v.IsInteger()) return Value::Float(static_cast<double>(v.AsInt()));
    return v;
}

}  // namespace

// Does no work itself: the zone is set when kZoneSet is initialised, replacing any TZ already in
// the environment.
void EnsureTestZone() { (void)kZoneSet; }

Value L(std::vector<Value> items) { return Value::MakeList(std::move(items)); }

Value M(std::vector<std::pair<std::string, Value>> entries) {
    Value m = Value::MakeMap();
    // A repeated key keeps its last value.
    for (auto& [k, v] : entries) m.AsMap()->entries.insert_or_assign(k, v);
    return m;
}

ostra::Result<Value> Call(const std::string& name, std::vector<Value> args,
                          const ostra::tmpl::Func** found) {
    const ostra::tmpl::Func* f = table().Find(name);
    if (found) *found = f;
    if (!f) return ostra::fail("no function " + name);
    // The variadic parameter may receive nothing, so with three parameters, the last one variadic,
    // two arguments are enough.
    size_t fixed = f->variadic ? f->params.size() - 1 : f->params.size();
    if (args.size() < fixed || (!f->variadic && args.size() != fixed)) {
        return ostra::fail("wrong number of args for " + name);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Surplus variadic arguments take the type of the last parameter. With no parameters the
        // count check has already ruled out arguments, so size() - 1 is not reached.
        args[i] = convert(args[i], f->params[std::min(i, f->params.size() - 1)]);
    }
    return f->call(args);
}

std::string Show(const std::string& name, std::vector<Value> args) {
    auto r = Call(name, std::move(args));
    if (!r) return "ERR error calling " + name + ": " + r.error().message();
    // A nil value has no type to name, so it must be caught before type() is followed.
    if (r->IsNil()) return "<no value>|<nil>";
    return ostra::value::FormatDefault(*r) + "|" + r->type()->name;
}

std::string Text(const std::string& name, std::vector<Value> args) {
    auto r = Call(name, std::move(args));
    if (!r) return "ERROR: " + r.error().message();
    return ostra::value::FormatDefault(*r);
}

ostra::Result<Value> CallMethod(const Value& self, const std::string& name,
                                std::vector<Value> args) {
    if (!self.type()) return ostra::fail("nil has no methods");
    const ostra::value::Method* m = self.type()->FindMethod(name);
    if (!m) return ostra::fail("no method " + name + " on " + self.type()->name);
    return m->call(self, args);
}

Value FromJson(const nlohmann::json& j) {
    if (j.is_null()) return Value();
    if (j.is_boolean()) return Value::Bool(j.get<bool>());
    if (j.is_number_integer()) return I(j.get<int64_t>());
    if (j.is_number_float()) return F(j.get<double>());
    if (j.is_string()) return S(j.get<std::string>());
    if (j.is_array()) {
        std::vector<Value> items;
        for (const auto& x : j) items.push_back(FromJson(x));
        return L(std::move(items));
    }
    // The tagged forms come before the general object, so {"int64": 5} is the number 5 and a real
    // map with just that key cannot be written.
    if (j.size() == 1 && j.contains("int64")) return I64(j["int64"].get<int64_t>());
    if (j.size() == 1 && j.contains("strings")) {
        std::vector<Value> items;
        for (const auto& x : j["strings"]) items.push_back(S(x.get<std::string>()));
        return Value::MakeList(std::move(items), types::SliceString);
    }
    Value m = Value::MakeMap();
    for (const auto& [k, x] : j.items()) m.AsMap()->entries.insert_or_assign(k, FromJson(x));
    return m;
}

}  // namespace funcs_test
