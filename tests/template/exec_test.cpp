// Execution against values the corpus cannot express (typed integers, objects with methods,
// general maps, typed nils), features newer than the reference engine, and robustness.
#include <gtest/gtest.h>

#include "internal/bigstack/bigstack.hpp"
#include "internal/template/template.hpp"

namespace ostra::tmpl {
namespace {

using value::Value;
namespace types = value::types;

// Here text is the rendered output when ok is true and the error message otherwise.
struct Outcome {
    std::string text;
    bool ok;
};

// Parse and execution errors come back the same way, without the "parsing template: " or
// "executing template: " prefix the corpus runner adds. The name "ostra" is what appears in the
// expected messages, as in "template: ostra:1:18".
Outcome render(const std::string& text, const Value& data, const FuncTable& funcs = FuncTable()) {
    auto t = Template::Parse("ostra", text, funcs);
    if (!t) return {t.error().message(), false};
    std::string out;
    auto r = t->Execute(out, data);
    if (!r) return {r.error().message(), false};
    return {out, true};
}

Value map(std::initializer_list<std::pair<const std::string, Value>> entries) {
    return Value::MakeMap(std::map<std::string, Value, std::less<>>(entries));
}

struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* want;
};

void runCases(const std::vector<Case>& cases, const Value& data,
              const FuncTable& funcs = FuncTable()) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The first check
    // prints the text, so an unexpected error shows its message.
    for (const Case& c : cases) {
        Outcome o = render(c.text, data, funcs);
        EXPECT_EQ(o.ok, c.ok) << c.name << ": " << o.text;
        EXPECT_EQ(o.text, c.want) << c.name;
    }
}

// Range over an integer (Go 1.22) and {{else with}} (Go 1.23), from Go's documentation.
TEST(Exec, NewerLanguageFeatures) {
    // The keys "missing" and "none" are left out on purpose, to send the with cases into their
    // else branches. The uint8 value shows that the loop variable takes the type of the number
    // ranged over.
    Value data =
        map({{"n", Value::Int(3)}, {"u", Value::Uint(2, types::Uint8)}, {"s", Value::String("x")}});
    // Columns in the expected messages are zero-based offsets: in "{{range $i, $e := 3}}" the 3
    // stands at offset 18, hence "1:18". Counting starts at 0 and stops before the limit, so zero
    // and negative numbers run the else branch.
    runCases(
        {
            {"range int", "{{range 3}}{{.}}{{end}}", true, "012"},
            {"range int var", "{{range $i := .n}}<{{$i}}>{{end}}", true, "<0><1><2>"},
            {"range int keeps type", "{{range .u}}{{printf \"%T\" .}}{{end}}", true, "uint8uint8"},
            {"range zero", "{{range 0}}x{{else}}none{{end}}", true, "none"},
            {"range negative", "{{range -2}}x{{else}}none{{end}}", true, "none"},
            {"range int break", "{{range 10}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", true,
             "012"},
            {"range int two vars", "{{range $i, $e := 3}}{{end}}", false,
             "template: ostra:1:18: executing \"ostra\" at <3>: can't use 3 to iterate over more than one variable"},
            {"else with", "{{with .missing}}A{{else with .s}}B{{.}}{{else}}C{{end}}", true, "Bx"},
            {"else with falls through", "{{with .missing}}A{{else with .none}}B{{else}}C{{end}}",
             true, "C"},
            {"else with chain", "{{with 0}}a{{else with \"\"}}b{{else with 7}}{{.}}{{end}}", true,
             "7"},
        },
        data);
}

// eq and the ordered comparisons across integer kinds, as funcs.go compares them.
TEST(Exec, MixedIntegerKinds) {
    // The pair i64 = -1 and max = 18446744073709551615 has the same 64 bits, so a comparison that
    // just cast one side would call them equal. The expected results need the sign looked at
    // first: -1 is less than the uint8 0, and max is greater than -1.
    Value data = map({{"i", Value::Int(3)},
                      {"i8", Value::Int(3, types::Int8)},
                      {"i64", Value::Int(-1, types::Int64)},
                      {"u", Value::Uint(3, types::Uint)},
                      {"u8", Value::Uint(0, types::Uint8)},
                      {"max", Value::Uint(UINT64_MAX, types::Uint64)},
                      {"f", Value::Float(3)}});
    // Integers of different width or signedness compare by value, but 3 against 3.0 is an error,
    // not true, because integer and float kinds do not mix.
    runCases(
        {
            {"int int8", "{{eq .i .i8}} {{lt .i8 .i}}", true, "true false"},
            {"int uint", "{{eq .i .u}} {{eq .u .i}} {{ne .i .u}}", true, "true true false"},
            {"negative vs uint",
             "{{eq .i64 .max}} {{lt .i64 .u8}} {{lt .u8 .i64}} {{gt .max .i64}}", true,
             "false true false true"},
            {"uint vs constant", "{{eq .u 3}} {{le .u8 0}} {{ge .max 1}}", true, "true true true"},
            {"int vs float", "{{eq .i .f}}", false,
             "template: ostra:1:2: executing \"ostra\" at <eq .i .f>: error calling eq: incompatible types for comparison"},
            {"uint vs float", "{{lt .u .f}}", false,
             "template: ostra:1:2: executing \"ostra\" at <lt .u .f>: error calling lt: incompatible types for comparison"},
            {"printf kinds", "{{printf \"%T %T %v\" .i8 .max .max}}", true,
             "int8 uint64 18446744073709551615"},
        },
        data);
}

// An object type with fields and methods, as time.Time or a semver version are.
struct Point final : value::Object {
    Value x = Value::Int(2);
    // Fixed text, not built from x, so a case that prints "(2,5)" proves that String was called.
    std::string String() const override { return "(2,5)"; }
    // The pointer refers to a member and stays valid as long as the object does. Null for other
    // names is what leads to the "can't evaluate field" errors below.
    const Value* Field(std::string_view name) const override { return name == "X" ? &x : nullptr; }
};

const value::Type* pointType() {
    // Built once, on the first call. Later calls return the same pointer, so the methods are not
    // appended again and values made from separate calls share one type.
    static const value::Type* t = [] {
        value::Type* type = types::Named("test.Point", value::GoKind::Struct);
        type->methods.push_back(
            {"Sum", {}, false, false, [](const Value&, std::span<const Value>) -> Result<Value> {
                 return Value::Int(7);
             }});
        type->methods.push_back({"Scale",
                                 {types::Int},
                                 false,
                                 false,
                                 [](const Value&, std::span<const Value> a) -> Result<Value> {
                                     // The factor 7 makes the argument visible in the result:
                                     // Scale 3 gives 21 and Scale 2 gives 14.
                                     return Value::Int(7 * a[0].AsInt());
                                 }});
        type->methods.push_back(
            {"Fail", {}, false, true, [](const Value&, std::span<const Value>) -> Result<Value> {
                 // The engine adds the method name, so the template error reads "error calling
                 // Fail: boom".
                 return fail("boom");
             }});
        return type;
    }();
    return t;
}

TEST(Exec, ObjectFieldsAndMethods) {
    // nilp carries the same type as p but no object, so its methods can be found by type yet have
    // nothing to run on.
    Value data = map({{"p", Value::MakeObject(std::make_shared<Point>(), pointType())},
                      {"nilp", Value::NilOf(pointType())}});
    // In a chain the reported column is that of the second link: ".p.Scale" starts at offset 2 and
    // ".Scale" at 4. A missing field names the type "interface {}" when reached through the map,
    // but "test.Point" when the object is dot. Sum ignores its receiver and would return 7, so the
    // nil dereference error for nilp has to come from the engine and not from the method.
    runCases(
        {
            {"print", "{{.p}} {{printf \"%v|%s|%T\" .p .p .p}}", true,
             "(2,5) (2,5)|(2,5)|test.Point"},
            {"field", "{{.p.X}}", true, "2"},
            {"method", "{{.p.Sum}} {{.p.Scale 3}} {{3 | .p.Scale}}", true, "7 21 21"},
            {"method in pipeline", "{{with .p}}{{.Scale 2}}{{end}}", true, "14"},
            {"method arg count", "{{.p.Scale}}", false,
             "template: ostra:1:4: executing \"ostra\" at <.p.Scale>: wrong number of args for Scale: want 1 got 0"},
            {"method arg type", "{{.p.Scale \"x\"}}", false,
             "template: ostra:1:11: executing \"ostra\" at <\"x\">: expected integer; found \"x\""},
            {"method error", "{{.p.Fail}}", false,
             "template: ostra:1:4: executing \"ostra\" at <.p.Fail>: error calling Fail: boom"},
            {"field with args", "{{.p.X 1}}", false,
             "template: ostra:1:4: executing \"ostra\" at <.p.X>: X has arguments but cannot be invoked as function"},
            {"no such field", "{{.p.Y}}", false,
             "template: ostra:1:4: executing \"ostra\" at <.p.Y>: can't evaluate field Y in type interface {}"},
            {"no such field on dot", "{{with .p}}{{.Y}}{{end}}", false,
             "template: ostra:1:13: executing \"ostra\" at <.Y>: can't evaluate field Y in type test.Point"},
            {"struct is true", "{{if .p}}yes{{end}}", true, "yes"},
            {"method of nil object", "{{.nilp.Sum}}", false,
             "template: ostra:1:7: executing \"ostra\" at <.nilp.Sum>: error calling Sum: runtime error: invalid memory address or nil pointer dereference"},
            {"nil object prints", "{{.nilp}} {{printf \"%v\" .nilp}}", true, "<nil> <nil>"},
            {"len of struct", "{{len .p}}", false,
             "template: ostra:1:2: executing \"ostra\" at <len .p>: error calling len: len of type test.Point"},
        },
        data);
}

// Arguments convert to the declared parameter types as reflect does.
TEST(Exec, TypedFunctionArguments) {
    FuncTable funcs;
    // Returning the name of the third argument's type shows that the constant 1 really arrived as
    // a float32, which its printed value would not reveal.
    funcs.Add({"typed",
               {types::Int8, types::Uint16, types::Float32, types::Bool},
               false,
               false,
               [](std::span<const Value> a) -> Result<Value> {
                   return Value::String(std::to_string(a[0].AsInt()) + " " +
                                        std::to_string(a[1].AsUint()) + " " + a[2].type()->name +
                                        " " + (a[3].AsBool() ? "t" : "f"));
               }});
    funcs.Add({"join",
               {types::String, types::String},
               true,
               false,
               [](std::span<const Value> a) -> Result<Value> {
                   std::string out;
                   // Element 0 is the separator, so joining starts at 1 and puts the separator
                   // before index 2 onwards. With just the separator the loop does not run and the
                   // result is empty, which explains the two spaces in "a,b,c  a+b".
                   for (size_t i = 1; i < a.size(); ++i)
                       out += (i > 1 ? a[0].AsString() : "") + a[i].AsString();
                   return Value::String(out);
               }});
    funcs.Add({"nothing", {}, false, false, [](std::span<const Value>) -> Result<Value> {
                   // An untyped nil result prints as "<no value>" when it is the action's own
                   // value, but as "<nil>" once it is passed to print.
                   return Value();
               }});
    funcs.Add({"throws", {}, false, false, [](std::span<const Value>) -> Result<Value> {
                   // A C++ exception from a function must not escape Execute; its what() text
                   // becomes the message after "error calling throws: ".
                   throw std::runtime_error("bad state");
               }});
    // A table entry replaces the builtin of the same name (and/or lose their short-circuit).
    funcs.Add({"len", {types::Any}, false, false, [](std::span<const Value>) -> Result<Value> {
                   return Value::Int(99);
               }});
    Value data = map({{"s", Value::String("b")}, {"i", Value::Int(1)}});
    // The constant 300 is narrowed to int8 by wrapping, 300 - 256 = 44. Conversion applies to
    // constants and not to data: .i holds an int and is refused where an int8 is declared, even
    // though its value 1 would fit. In the piped case .s arrives as the last argument, giving
    // "a+b".
    runCases(
        {
            {"constants convert", "{{typed 300 7 1 true}}", true, "44 7 float32 t"},
            {"wrong integer", "{{typed 1.5 7 1 true}}", false,
             "template: ostra:1:8: executing \"ostra\" at <1.5>: expected integer; found 1.5"},
            {"wrong unsigned", "{{typed 1 -1 1 true}}", false,
             "template: ostra:1:10: executing \"ostra\" at <-1>: expected unsigned integer; found -1"},
            {"wrong float", "{{typed 1 1 \"x\" true}}", false,
             "template: ostra:1:12: executing \"ostra\" at <\"x\">: expected float; found \"x\""},
            {"wrong bool", "{{typed 1 1 1 1}}", false,
             "template: ostra:1:14: executing \"ostra\" at <1>: expected bool; found 1"},
            {"data of wrong type", "{{typed .i 1 1 true}}", false,
             "template: ostra:1:8: executing \"ostra\" at <.i>: wrong type for value; expected int8; got int"},
            {"variadic", "{{join \",\" \"a\" .s \"c\"}} {{join \"-\"}} {{.s | join \"+\" \"a\"}}",
             true, "a,b,c  a+b"},
            {"variadic too few", "{{join}}", false,
             "template: ostra:1:2: executing \"ostra\" at <join>: wrong number of args for join: want at least 1 got 0"},
            {"nil result", "[{{nothing}}] [{{print (nothing)}}] [{{print nothing}}]", true,
             "[<no value>] [<nil>] [<nil>]"},
            {"throwing function", "{{throws}}", false,
             "template: ostra:1:2: executing \"ostra\" at <throws>: error calling throws: bad state"},
            {"replaced builtin", "{{len \"abc\"}}", true, "99"},
        },
        data, funcs);
}

// The builtin slice (the function library replaces it with its own); expectations are what
// Go's builtin gives.
TEST(Exec, BuiltinSlice) {
    // The accented letter takes two bytes, at offsets 1 and 2. Indexes count bytes, so slicing 1
    // to 3 yields the whole letter and slicing from 2 starts in its middle, leaving a lone \xa9.
    Value data =
        map({{"l", Value::MakeList({Value::Int(1), Value::String("a"), Value::Float(3.5)})},
             {"s", Value::String("h\xc3\xa9llo")},
             {"n", Value()}});
    // The call stands directly after the opening braces in these templates, so the column is 2
    // throughout.
    auto err = [](const char* call, const char* msg) {
        return std::string("template: ostra:1:2: executing \"ostra\" at <") + call +
               ">: error calling slice: " + msg;
    };
    struct SliceCase {
        const char* text;
        std::string want;
    };
    // The third index limits capacity in Go and not length, so "slice .l 1 2 3" prints the same
    // "[a]" as "slice .l 1 2". Strings have no capacity and reject it. An end index may equal the
    // length, 3 here, while 4 is out of range.
    const SliceCase cases[] = {
        {"{{slice .l}}|{{slice .l 1}}|{{slice .l 1 2}}|{{slice .l 1 2 3}}|{{printf \"%T\" (slice .l 1)}}",
         "[1 a 3.5]|[a 3.5]|[a]|[a]|[]interface {}"},
        {"{{slice .s 1 3}}|{{slice .s 2}}", "\xc3\xa9|\xa9llo"},
        {"{{slice .l 2 1}}", err("slice .l 2 1", "invalid slice index: 2 > 1")},
        {"{{slice .l 0 4}}", err("slice .l 0 4", "index out of range: 4")},
        {"{{slice .l -1}}", err("slice .l -1", "index out of range: -1")},
        {"{{slice .s 1 2 3}}", err("slice .s 1 2 3", "cannot 3-index slice a string")},
        {"{{slice .n 1}}", err("slice .n 1", "slice of untyped nil")},
        {"{{slice 3 1}}", err("slice 3 1", "can't slice item of type int")},
        {"{{slice .l 1 2 3 4}}", err("slice .l 1 2 3 4", "too many slice indexes: 4")},
        {"{{slice .l \"x\"}}", err("slice .l \"x\"", "cannot index slice/array with type string")},
        {"{{slice .l nil}}", err("slice .l nil", "cannot index slice/array with nil")},
    };
    // Output and error messages are compared through the same text field, without looking at ok.
    for (const SliceCase& c : cases) EXPECT_EQ(render(c.text, data).text, c.want) << c.text;
}

TEST(Exec, GeneralMapsAndTypedNils) {
    // Entries are given out of order so that sorting shows. Bool keys come first, then integers by
    // number, then strings; sorting integers as text would put 10 before 2.
    Value anyMap = Value::MakeAnyMap({{Value::String("b"), Value::Int(2)},
                                      {Value::Int(10), Value::String("ten")},
                                      {Value::Int(2), Value::String("two")},
                                      {Value::Bool(true), Value::String("yes")}});
    // The element type decides what a missing key yields: a nil map of any values gives "<no
    // value>", but the string map gives an empty string, which prints as nothing between the
    // brackets and still reports type string.
    Value data = map({{"m", anyMap},
                      {"nl", Value::NilOf(types::SliceAny)},
                      {"nm", Value::NilOf(types::MapStringAny)},
                      {"ss", Value::MakeMap({{"k", Value::String("v")}}, types::MapStringString)}});
    runCases(
        {
            {"index by key kinds",
             "{{index .m 10}} {{index .m \"b\"}} {{index .m true}} [{{index .m 3}}]", true,
             "ten 2 yes [<no value>]"},
            {"field on general map", "{{.m.b}}", true, "2"},
            {"range sorted by kind then value", "{{range $k, $v := .m}}{{$k}}={{$v}} {{end}}", true,
             "true=yes 2=two 10=ten b=2 "},
            {"print sorted", "{{.m}}", true, "map[true:yes 2:two 10:ten b:2]"},
            {"typed nil list",
             "{{.nl}} {{len .nl}} {{range .nl}}x{{else}}empty{{end}} {{if .nl}}t{{else}}f{{end}}",
             true, "[] 0 empty f"},
            {"typed nil map", "{{.nm}} {{len .nm}} [{{.nm.x}}] [{{index .nm \"x\"}}]", true,
             "map[] 0 [<no value>] [<no value>]"},
            {"string map elements are strings",
             "{{.ss.k}} [{{index .ss \"zz\"}}] {{printf \"%T\" (index .ss \"zz\")}}", true,
             "v [] string"},
            {"string map element field", "{{.ss.k.x}}", false,
             "template: ostra:1:5: executing \"ostra\" at <.ss.k.x>: can't evaluate field x in type string"},
        },
        data);
}

// Go ranges over a sorted copy of a map: removing entries in the body changes nothing.
TEST(Exec, RangeOverMapSurvivesMutation) {
    Value m = map({{"a", Value::Int(1)}, {"b", Value::Int(2)}, {"c", Value::Int(3)}});
    FuncTable funcs;
    funcs.Add({"unset",
               {types::MapStringAny, types::String},
               false,
               false,
               [](std::span<const Value> a) -> Result<Value> {
                   // Erases from the map the template also sees as .m, so the change outlasts the
                   // call. Repeating it for a key already gone does nothing.
                   a[0].AsMap()->entries.erase(a[1].AsString());
                   return a[0];
               }});
    Outcome o = render(
        "{{range $k, $v := .m}}{{$k}}{{$v}}{{$_ := unset $.m \"b\"}}{{$_ := unset $.m \"c\"}}{{end}}|{{.m}}",
        map({{"m", m}}), funcs);
    EXPECT_TRUE(o.ok) << o.text;
    // The first pass already removes b and c, so a loop over the live map would print just "a1".
    // The part after the bar shows that the entries really were removed.
    EXPECT_EQ(o.text, "a1b2c3|map[a:1]");
}

TEST(Exec, FailedExecutionLeavesNoPartialText) {
    FuncTable funcs;
    auto t = Template::Parse("ostra", "partial {{.a.b.c}}", funcs);
    // Parsing has to succeed, so that the failure below comes from execution: .a is a string and
    // has no field b.
    ASSERT_TRUE(t);
    std::string out = "kept:";
    auto r = t->Execute(out, map({{"a", Value::String("x")}}));
    EXPECT_FALSE(r);
    // The text "partial " comes before the failing action, yet none of it may reach out, and what
    // the caller already had there must stay.
    EXPECT_EQ(out, "kept:");
}

TEST(Exec, InvalidUtf8PassesThrough) {
    Outcome o =
        render("\xff{{.s}}{{printf \"%q|%x\" .s .s}}", map({{"s", Value::String("a\xfe")}}));
    EXPECT_TRUE(o.ok);
    // The literal is split after \xff because a hex escape takes in as many hex digits as follow,
    // and the next character, a, is one. Plain text and {{.s}} keep the bad bytes as they are,
    // while %q spells the byte out as \xfe and %x prints 61fe.
    EXPECT_EQ(o.text,
              "\xff"
              "a\xfe\"a\\xfe\"|61fe");
}

// Go's depth limit counts nested template calls: 100000 succeed, the next is an error,
// and neither overflows the stack (the innermost empty map ends the recursion). The nested data is
// built and freed on a big stack too.
TEST(Exec, TemplateDepthLimit) {
    // nested(d) causes d nested calls for d of 1 or more. For d = 2, the first call finds a
    // non-empty .n and calls again; the second finds the empty map, which is false, and stops.
    auto nested = [](int depth) {
        Value v = map({});
        for (int i = 0; i < depth; ++i) v = map({{"n", v}});
        return v;
    };
    const char* text =
        "{{define \"r\"}}{{with .n}}{{template \"r\" .}}{{end}}{{end}}{{template \"r\" .}}done";
    Outcome ok, over;
    // The data are temporaries that die at the end of their statements, so both building and
    // freeing the deep chain stay inside the lambda. Building them outside would move that
    // recursion to the ordinary stack; only the small Outcome values leave.
    ASSERT_TRUE(bigstack::Run([&] {
        ok = render(text, nested(100000));
        over = render(text, nested(100001));
    }));
    EXPECT_TRUE(ok.ok) << ok.text;
    EXPECT_EQ(ok.text, "done");
    EXPECT_FALSE(over.ok);
    // Column 36 is the name in the inner call: the define tag takes 14 characters, the with tag
    // 11, and "{{template " another 11.
    EXPECT_EQ(
        over.text,
        "template: ostra:1:36: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template depth (100000)");
}

// Nesting control blocks within one template is separate from nested template calls. No
// bigstack::Run is used here, so parsing and execution have to cope when called from an ordinary
// stack. The value 5 is true, so each with enters its body and keeps dot at 5.
TEST(Exec, DeepNestingRuns) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "{{with .}}";
    text += "{{.}}";
    for (int i = 0; i < 30000; ++i) text += "{{end}}";
    Outcome o = render(text, Value::Int(5));
    // Shortened so that a failure does not flood the log.
    EXPECT_TRUE(o.ok) << o.text.substr(0, 200);
    EXPECT_EQ(o.text, "5");
}

TEST(Exec, LargeOutput) {
    Outcome o = render("{{range 3000000}}ab{{end}}", Value());
    EXPECT_TRUE(o.ok);
    // Three million passes of two bytes each. The nil data is never read.
    EXPECT_EQ(o.text.size(), 6000000u);
}

TEST(FuncTable, LaterEntryReplacesEarlier) {
    FuncTable t;
    // A null function is enough here because the entries are looked up and never called.
    t.Add({"f", {}, false, false, nullptr});
    t.Add({"f", {types::Int}, false, false, nullptr});
    ASSERT_NE(t.Find("f"), nullptr);
    // One parameter means the second entry won, and a size of 1 means it replaced the first
    // instead of joining it.
    EXPECT_EQ(t.Find("f")->params.size(), 1u);
    EXPECT_EQ(t.Find("g"), nullptr);
    EXPECT_EQ(t.Size(), 1u);
}

}  // namespace
}  // namespace ostra::tmpl
