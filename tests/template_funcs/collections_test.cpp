// Sharing and mutation: what set, unset and the merges change in place, what the copies
// and list functions leave alone, and values that contain themselves.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/template/template.hpp"
#include "internal/value/value.hpp"
#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

namespace types = ostra::value::types;
using ostra::value::FormatDefault;

TEST(Dicts, SetAndUnsetChangeTheGivenMap) {
    Value d = M({{"a", I(1)}});
    Value alias = d;
    auto r = Call("set", {d, S("b"), I(2)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AsMap(), d.AsMap());
    EXPECT_EQ(FormatDefault(alias), "map[a:1 b:2]");
    ASSERT_TRUE(Call("unset", {d, S("a")}));
    EXPECT_EQ(FormatDefault(alias), "map[b:2]");
}

TEST(Dicts, TypedNilMaps) {
    Value nilMap = Value::NilOf(types::MapStringAny);
    EXPECT_EQ(Show("set", {nilMap, S("a"), I(1)}),
              "ERR error calling set: assignment to entry in nil map");
    EXPECT_EQ(Show("get", {nilMap, S("a")}), "|string");
    EXPECT_EQ(Show("unset", {nilMap, S("a")}), "map[]|map[string]interface {}");
    EXPECT_EQ(Show("merge", {nilMap, M({{"a", I(1)}})}), "map[a:1]|map[string]interface {}");
    EXPECT_EQ(Show("dig", {S("a"), S("d"), nilMap}), "d|string");
}

TEST(Dicts, MergeChangesDestinationAndItsNestedMaps) {
    Value inner = M({{"x", I(1)}});
    Value dst = M({{"n", inner}, {"keep", S("k")}});
    Value src = M({{"n", M({{"x", I(9)}, {"y", I(2)}})}, {"keep", S("other")}, {"new", I(3)}});
    auto r = Call("merge", {dst, src});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->AsMap(), dst.AsMap());
    EXPECT_EQ(FormatDefault(dst), "map[keep:k n:map[x:1 y:2] new:3]");
    EXPECT_EQ(FormatDefault(inner), "map[x:1 y:2]");  // merged in place, not replaced

    ASSERT_TRUE(Call("mergeOverwrite", {dst, src}));
    EXPECT_EQ(FormatDefault(inner), "map[x:9 y:2]");
    EXPECT_EQ(FormatDefault(dst), "map[keep:other n:map[x:9 y:2] new:3]");
}

TEST(Lists, ResultsAreNewLists) {
    Value l = L({I(1), I(2)});
    for (const char* f : {"append", "prepend"}) {
        auto r = Call(f, {l, I(3)});
        ASSERT_TRUE(r);
        EXPECT_NE(r->AsList(), l.AsList()) << f;
    }
    EXPECT_EQ(FormatDefault(l), "[1 2]");
    Value nilList = Value::NilOf(types::SliceAny);
    EXPECT_EQ(Show("first", {nilList}), "<no value>|<nil>");
    EXPECT_EQ(Show("append", {nilList, I(1)}), "[1]|[]interface {}");
}

TEST(Copies, DeepCopySharesNothing) {
    Value orig = M({{"l", L({M({{"a", I(1)}})})}});
    auto c = Call("deepCopy", {orig});
    ASSERT_TRUE(c);
    EXPECT_TRUE(Call("deepEqual", {orig, *c})->AsBool());
    ASSERT_TRUE(Call("set", {c->AsMap()->entries["l"].AsList()->items[0], S("a"), I(2)}));
    EXPECT_EQ(FormatDefault(orig), "map[l:[map[a:1]]]");
    EXPECT_EQ(FormatDefault(*c), "map[l:[map[a:2]]]");
}

TEST(Cycles, SelfContainingValuesNeverRecurseForever) {
    Value d = M({{"a", I(1)}});
    ASSERT_TRUE(Call("set", {d, S("self"), d}));
    Value l = L({d});

    EXPECT_EQ(Show("toJson", {d}), "|string");
    auto j = Call("mustToJson", {d});
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().message(),
              "json: unsupported value: encountered a cycle via map[string]interface {}");
    EXPECT_EQ(Show("mustDeepCopy", {d}),
              "ERR error calling mustDeepCopy: cannot copy a value that contains itself");
    EXPECT_EQ(Show("deepEqual", {d, d}), "true|bool");
    EXPECT_EQ(Show("has", {d, l}), "true|bool");
    auto u = Call("uniq", {L({d, d})});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Size(), 1u);
    EXPECT_TRUE(Call("mergeOverwrite", {d, d}));
    EXPECT_TRUE(Call("merge", {M({{"self", M({})}}), d}));
    ASSERT_TRUE(Call("unset", {d, S("self")}));  // lets the map be freed
}

TEST(Equality, SameListIsEqualEvenWithNaN) {
    Value nan = F(std::nan(""));
    Value l = L({nan});
    EXPECT_EQ(Show("deepEqual", {l, l}), "true|bool");
    EXPECT_EQ(Show("deepEqual", {l, L({nan})}), "false|bool");
    EXPECT_EQ(Show("deepEqual", {nan, nan}), "false|bool");
}

}  // namespace
}  // namespace funcs_test

namespace funcs_test {
namespace {

// The reference copies a version object field by field and loses its (unexported) fields,
// giving 0.0.0; a copy must equal its original.
TEST(Copies, DeepCopyKeepsObjects) {
    ostra::tmpl::FuncTable table;
    ostra::tmpl::RegisterLibrary(table);
    auto t = ostra::tmpl::Template::Parse(
        "t", R"({{ deepCopy (semver "1.2.3-rc.1") }} {{ mustDeepCopy (list (semver "2.0.0")) }})",
        table);
    ASSERT_TRUE(t) << t.error().message();
    std::string out;
    ASSERT_TRUE(t->Execute(out, Value()));
    EXPECT_EQ(out, "1.2.3-rc.1 [2.0.0]");
}

}  // namespace
}  // namespace funcs_test

namespace funcs_test {
namespace {

// Mappings with non-text keys (from YAML) behave as map[interface {}]interface {} does.
TEST(Dicts, GeneralMaps) {
    Value m = Value::MakeAnyMap({{I(1), S("one")}, {Value::Bool(true), S("yes")}});
    EXPECT_EQ(
        Show("mustToJson", {m}),
        "ERR error calling mustToJson: json: unsupported type: map[interface {}]interface {}");
    EXPECT_EQ(Show("toJson", {M({{"m", m}})}), "|string");
    EXPECT_EQ(Show("kindOf", {m}), "map|string");
    EXPECT_EQ(Show("empty", {m}), "false|bool");
    EXPECT_EQ(
        Show("dig", {S("m"), S("x"), S("d"), M({{"m", m}})}),
        "ERR error calling dig: interface conversion: interface {} is map[interface {}]interface {}, "
        "not map[string]interface {}");
    EXPECT_EQ(Show("merge", {M({{"a", I(1)}}), M({{"m", m}})}),
              "map[a:1 m:map[true:yes 1:one]]|map[string]interface {}");
    auto c = Call("deepCopy", {m});
    ASSERT_TRUE(c);
    EXPECT_NE(c->AsAnyMap(), m.AsAnyMap());
    EXPECT_EQ(Show("deepEqual", {m, *c}), "true|bool");
}

}  // namespace
}  // namespace funcs_test
