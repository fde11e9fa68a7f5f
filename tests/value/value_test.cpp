// The default text form, deep equality and teardown of the value model.

#include "internal/value/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostra::value {
namespace {

TEST(FormatDefault, FloatsInGoShortestForm) {
    struct Case {
        double f;
        const char* text;
    } cases[] = {
        {1000000.5, "1.0000005e+06"},
        {1e6, "1e+06"},
        {123456.0, "123456"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0, "0"},
        {1e21, "1e+21"},
        {100, "100"},
        {3.0e-7, "3e-07"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDefault(Value::Float(c.f)), c.text) << c.f;
}

TEST(FormatDefault, Containers) {
    Value map = Value::MakeMap();
    map.AsMap()->entries.emplace("b",
                                 Value::MakeList({Value::Int(1), Value(), Value::String("x y")}));
    map.AsMap()->entries.emplace("a", Value::Bool(true));
    EXPECT_EQ(FormatDefault(map), "map[a:true b:[1 <nil> x y]]");
    Value any = Value::MakeAnyMap(
        {{Value::Int(2), Value::String("two")}, {Value::Int(1), Value::String("one")}});
    EXPECT_EQ(FormatDefault(any), "map[1:one 2:two]");
    EXPECT_EQ(FormatDefault(Value::NilOf(types::SliceString)), "[]");
    EXPECT_EQ(FormatDefault(Value::NilOf(types::MapStringAny)), "map[]");
}

TEST(FormatDefault, SelfContainingMapTerminates) {
    Value map = Value::MakeMap();
    map.AsMap()->entries.emplace("self", map);
    EXPECT_EQ(FormatDefault(map), "map[self:<cycle>]");
    EXPECT_TRUE(DeepEqual(map, map));
    map.AsMap()->entries.erase("self");  // break the cycle so the map is freed
}

TEST(DeepEqual, TypesMatter) {
    EXPECT_TRUE(DeepEqual(Value::Int(1), Value::Int(1)));
    EXPECT_FALSE(DeepEqual(Value::Int(1), Value::Int(1, types::Int64)));
    EXPECT_FALSE(DeepEqual(Value::MakeList({Value::Int(1)}), Value::MakeList({Value::Int(2)})));
    EXPECT_TRUE(DeepEqual(Value::MakeList({Value::String("a")}, types::SliceString),
                          Value::MakeList({Value::String("a")}, types::SliceString)));
}

// Freeing a value far deeper than any stack could recurse through, of every container kind
// and with shared parts, in whatever build: a recursive teardown would crash here.
TEST(Teardown, DeepValuesFreeWithoutRecursion) {
    constexpr int kDepth = 300'000;
    Value shared = Value::MakeList({Value::Int(1)});
    Value v = Value::MakeMap();
    for (int i = 0; i < kDepth; ++i) {
        switch (i % 3) {
            case 0: v = Value::MakeList({v, shared}); break;
            case 1: v = Value::MakeMap({{"k", v}}); break;
            default: v = Value::MakeAnyMap({{Value::Int(i), v}}); break;
        }
    }
    Value inner = v;  // still held when the outer list goes
    v = Value::MakeList({v});
    v = Value();
    EXPECT_EQ(inner.Size(), 1u);
    inner = Value();
    EXPECT_EQ(shared.AsList()->items.size(), 1u);
}

}  // namespace
}  // namespace ostra::value
