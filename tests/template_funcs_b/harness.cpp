/*
 * Runs template functions and value methods by name, turning failed lookups and wrong argument
 * counts into error results. Show goes through Call to CallVector, which searches a table built on
 * first use and shared by later calls. The time zone is set by a static initializer, separate from
 * that table.
 */
#include "tests/template_funcs_b/harness.hpp"

#include <cstdlib>
#include <vector>

#include "internal/template/funcs/groups.hpp"

namespace funcs_b_test {

namespace {
// Local time is New York for every test: a zone with daylight saving and history.
const bool kZoneSet = [] { return setenv("TZ", "America/New_York", 1) == 0; }();

const ostra::tmpl::FuncTable& table() {
    static const ostra::tmpl::FuncTable t = [] {
        ostra::tmpl::FuncTable table;
        ostra::tmpl::funcs::registerGroupsB(table);
        return table;
    }();
    return t;
}
}  // namespace

// The setting is done by kZoneSet's initializer, which has to run before a function of this file
// is used from a test.
void EnsureTestZone() { (void)kZoneSet; }

ostra::Result<Value> Call(const std::string& name, std::initializer_list<Value> args) {
    return CallVector(name, std::vector<Value>(args));
}

ostra::Result<Value> CallVector(const std::string& name, const std::vector<Value>& v, const ostra::tmpl::Func** found) {
    const ostra::tmpl::Func* f = table().Find(name);
    if (found) *found = f;
    if (!f) return ostra::fail("no function " + name);
    // The last parameter of a variadic function may match no argument: with two declared
    // parameters, one argument is enough.
    size_t fixed = f->variadic ? f->params.size() - 1 : f->params.size();
    if (v.size() < fixed || (!f->variadic && v.size() != fixed)) return ostra::fail("wrong argument count for " + name);
    return f->call(v);
}

std::string Show(const std::string& name, std::initializer_list<Value> args) {
    auto r = Call(name, args);
    if (!r) return "ERROR: " + r.error().message();
    return ostra::value::FormatDefault(*r);
}

ostra::Result<Value> CallMethod(const Value& self, const std::string& name, std::initializer_list<Value> args) {
    // An untyped nil has no type to search, so this test must precede FindMethod.
    if (!self.type()) return ostra::fail("nil has no methods");
    const ostra::value::Method* m = self.type()->FindMethod(name);
    if (!m) return ostra::fail("no method " + name + " on " + self.type()->name);
    std::vector<Value> v(args);
    return m->call(self, v);
}

}  // namespace funcs_b_test
