// Parser: the trees Go's parser builds (its parse_test.go cases) and its rejections.
#include <gtest/gtest.h>

#include "internal/template/lexer.hpp"
#include "internal/template/parser.hpp"

namespace ostra::tmpl {
namespace {

// For a rejected input dump is left empty and not compared; the table checks that parsing fails,
// not the message.
struct ParseCase {
    const char* name;
    const char* input;
    bool ok;
    const char* dump;  // the main tree, text quoted
};

// The dump is a normal form, not the source. An else-if or else-with becomes a nested block in the
// else branch, a block becomes a template call, and template names come out in double quotes while
// other raw strings keep their backquotes. Text on either side of a removed comment stays as two
// nodes, hence "x""y". A sign belongs to the number after it, so "$x +2" is a variable with an
// argument, whereas "$x+2" is rejected because nothing separates the two.
const ParseCase kParseCases[] = {
    {"empty", "", true, ""},
    {"comment", "{{/*\n\n\n*/}}", true, ""},
    {"spaces", " \t\n", true, R"(" \t\n")"},
    {"text", "some text", true, R"("some text")"},
    {"emptyAction", "{{}}", false, ""},
    {"field", "{{.X}}", true, "{{.X}}"},
    {"simple command", "{{printf}}", true, "{{printf}}"},
    {"$ invocation", "{{$}}", true, "{{$}}"},
    {"variable invocation", "{{with $x := 3}}{{$x 23}}{{end}}", true,
     "{{with $x := 3}}{{$x 23}}{{end}}"},
    {"variable with fields", "{{$.I}}", true, "{{$.I}}"},
    {"multi-word command", "{{printf `%d` 23}}", true, "{{printf `%d` 23}}"},
    {"pipeline", "{{.X|.Y}}", true, "{{.X | .Y}}"},
    {"pipeline with decl", "{{$x := .X|.Y}}", true, "{{$x := .X | .Y}}"},
    {"nested pipeline", "{{.X (.Y .Z) (.A | .B .C) (.E)}}", true,
     "{{.X (.Y .Z) (.A | .B .C) (.E)}}"},
    {"field applied to parentheses", "{{(.Y .Z).Field}}", true, "{{(.Y .Z).Field}}"},
    {"simple if", "{{if .X}}hello{{end}}", true, R"({{if .X}}"hello"{{end}})"},
    {"if with else", "{{if .X}}true{{else}}false{{end}}", true,
     R"({{if .X}}"true"{{else}}"false"{{end}})"},
    {"if with else if", "{{if .X}}true{{else if .Y}}false{{end}}", true,
     R"({{if .X}}"true"{{else}}{{if .Y}}"false"{{end}}{{end}})"},
    {"if else chain", "+{{if .X}}X{{else if .Y}}Y{{else if .Z}}Z{{end}}+", true,
     R"("+"{{if .X}}"X"{{else}}{{if .Y}}"Y"{{else}}{{if .Z}}"Z"{{end}}{{end}}{{end}}"+")"},
    {"simple range", "{{range .X}}hello{{end}}", true, R"({{range .X}}"hello"{{end}})"},
    {"chained field range", "{{range .X.Y.Z}}hello{{end}}", true,
     R"({{range .X.Y.Z}}"hello"{{end}})"},
    {"nested range", "{{range .X}}hello{{range .Y}}goodbye{{end}}{{end}}", true,
     R"({{range .X}}"hello"{{range .Y}}"goodbye"{{end}}{{end}})"},
    {"range with else", "{{range .X}}true{{else}}false{{end}}", true,
     R"({{range .X}}"true"{{else}}"false"{{end}})"},
    {"range over pipeline", "{{range .X|.M}}true{{else}}false{{end}}", true,
     R"({{range .X | .M}}"true"{{else}}"false"{{end}})"},
    {"range 2 vars", "{{range $x, $y := .SI}}{{.}}{{end}}", true,
     "{{range $x, $y := .SI}}{{.}}{{end}}"},
    {"range with break", "{{range .SI}}{{.}}{{break}}{{end}}", true,
     "{{range .SI}}{{.}}{{break}}{{end}}"},
    {"range with continue", "{{range .SI}}{{.}}{{continue}}{{end}}", true,
     "{{range .SI}}{{.}}{{continue}}{{end}}"},
    {"constants", "{{range .SI 1 -3.2i true false 'a' nil}}{{end}}", true,
     "{{range .SI 1 -3.2i true false 'a' nil}}{{end}}"},
    {"template", "{{template `x`}}", true, R"({{template "x"}})"},
    {"template with arg", "{{template `x` .Y}}", true, R"({{template "x" .Y}})"},
    {"with", "{{with .X}}hello{{end}}", true, R"({{with .X}}"hello"{{end}})"},
    {"with with else", "{{with .X}}hello{{else}}goodbye{{end}}", true,
     R"({{with .X}}"hello"{{else}}"goodbye"{{end}})"},
    {"with with else with", "{{with .X}}a{{else with .Y}}b{{else}}c{{end}}", true,
     R"({{with .X}}"a"{{else}}{{with .Y}}"b"{{else}}"c"{{end}}{{end}})"},
    {"trim left", "x \r\n\t{{- 3}}", true, R"("x"{{3}})"},
    {"trim right", "{{3 -}}\n\n\ty", true, R"({{3}}"y")"},
    {"trim left and right", "x \r\n\t{{- 3 -}}\n\n\ty", true, R"("x"{{3}}"y")"},
    {"trim with extra spaces", "x\n{{-  3   -}}\ny", true, R"("x"{{3}}"y")"},
    {"comment trim left", "x \r\n\t{{- /* hi */}}", true, R"("x")"},
    {"comment trim right", "{{/* hi */ -}}\n\n\ty", true, R"("y")"},
    {"comment trim left and right", "x \r\n\t{{- /* */ -}}\n\n\ty", true, R"("x""y")"},
    {"block definition", R"({{block "foo" .}}hello{{end}})", true, R"({{template "foo" .}})"},
    {"newline in assignment", "{{ $x \n := \n 1 \n }}", true, "{{$x := 1}}"},
    {"newline in empty action", "{{\n}}", false, ""},
    {"newline in pipeline", "{{\n\"x\"\n|\nprintf\n}}", true, R"({{"x" | printf}})"},
    {"newline in comment", "{{-\n/*\nhello\n*/\n-}}", true, ""},
    {"spaces around break", "{{range .SI}}{{.}}{{ break }}{{end}}", true,
     "{{range .SI}}{{.}}{{break}}{{end}}"},
    {"bug0a", "{{$x := 0}}{{$x}}", true, "{{$x := 0}}{{$x}}"},
    {"bug1c", "{{$x:=.}}{{$x +2}}", true, "{{$x := .}}{{$x +2}}"},
    // Rejections.
    {"unclosed action", "hello{{range", false, ""},
    {"unmatched else after if", "{{if .X}}hello{{end}}{{else}}", false, ""},
    {"missing end after else", "hello{{range .x}}{{else}}", false, ""},
    {"variable undefined after end", "{{with $x := 4}}{{end}}{{$x}}", false, ""},
    {"declare with field", "{{with $x.Y := 4}}{{end}}", false, ""},
    {"template with field ref", "{{template .X}}", false, ""},
    {"invalid punctuation", "{{printf 3, 4}}", false, ""},
    {"multidecl outside range", "{{with $v, $u := 3}}{{end}}", false, ""},
    {"dot applied to parentheses", "{{printf (printf .).}}", false, ""},
    {"adjacent args", "{{printf 3`x`}}", false, ""},
    {"adjacent args with .", "{{printf `x`.}}", false, ""},
    {"extra end after if", "{{if .X}}a{{else if .Y}}b{{end}}{{end}}", false, ""},
    {"break in range else", "{{range .}}{{else}}{{break}}{{end}}", false, ""},
    {"else with after if", "{{if .X}}a{{else with .Y}}b{{end}}", false, ""},
    {"else if after with", "{{with .X}}a{{else if .Y}}b{{end}}", false, ""},
    {"bug0b", "{{$x += 1}}{{$x}}", false, ""},
    {"bug0e", "{{range $x := $y := 3}}{{end}}", false, ""},
    {"bug1a", "{{$x:=.}}{{$x!2}}", false, ""},
    {"bug1b", "{{$x:=.}}{{$x+2}}", false, ""},
    {"dot after float", "{{0.1.E}}", false, ""},
    {"dot after char", "{{'a'.any}}", false, ""},
    {"wrong pipeline char", "{{12|printf|'e'}}", false, ""},
};

TEST(Parse, BuildsGoTrees) {
    FuncTable funcs;
    for (const ParseCase& c : kParseCases) {
        // A fresh tree per case keeps definitions and errors from one input out of the next.
        ParsedTree tree;
        tree.name = "ostra";
        tree.text = c.input;
        Result<void> r = ParseInto(tree, tree.name, tree.text, funcs);
        // The error is read just when r holds one, since error() has no valid value on success.
        EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error().message());
        // An input that was wrongly accepted has failed the check above and has no dump to
        // compare.
        if (r && c.ok) {
            const ListNode* root = tree.Find("ostra");
            // Stops the whole test, not just this case, because the next line dereferences root.
            ASSERT_NE(root, nullptr) << c.name;
            EXPECT_EQ(Dump(*root), c.dump) << c.name;
        }
    }
}

TEST(Parse, DefinesNamedTrees) {
    FuncTable funcs;
    ParsedTree tree;
    tree.name = "ostra";
    // Covers the ways to name a tree. A define leaves nothing behind in the main tree, so "a" and
    // "b" end up as neighbouring text nodes. A block both defines "y" and leaves a call with its
    // argument, 1. The body of "empty" is a single space, which must still be kept as a tree.
    tree.text = R"(a{{define "x"}}X{{.}}{{end}}b{{block "y" 1}}Y{{end}}{{define "empty"}} {{end}})";
    ASSERT_TRUE(ParseInto(tree, tree.name, tree.text, funcs));
    EXPECT_EQ(Dump(*tree.Find("ostra")), R"("a""b"{{template "y" 1}})");
    EXPECT_EQ(Dump(*tree.Find("x")), R"("X"{{.}})");
    EXPECT_EQ(Dump(*tree.Find("y")), R"("Y")");
    EXPECT_EQ(Dump(*tree.Find("empty")), R"(" ")");
}

TEST(Parse, TableFunctionsAreKnown) {
    FuncTable funcs;
    // Parsing needs the names alone, so the functions can be null.
    funcs.Add(Func{"upper", {value::types::String}, false, false, nullptr});
    funcs.Add(Func{"break", {}, false, false, nullptr});
    ParsedTree tree;
    tree.name = "ostra";
    tree.text = "{{upper .x}}{{break}}";
    // A table function cannot take a keyword's name: break stays the keyword.
    Result<void> r = ParseInto(tree, tree.name, tree.text, funcs);
    ASSERT_FALSE(r);
    // The complaint concerns the second action, which shows that upper was accepted through the
    // table. Parse errors give a line but no column, unlike execution errors.
    EXPECT_EQ(r.error().message(), "template: ostra:1: {{break}} outside {{range}}");
    // An unknown function is caught while parsing, before there is any data. The same tree object
    // is used again after the failed parse.
    tree.text = "{{upper .x}}{{lower .x}}";
    r = ParseInto(tree, tree.name, tree.text, funcs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "template: ostra:1: function \"lower\" not defined");
}

// Nesting beyond the limit is an error, not a stack overflow; below it, it parses.
TEST(Parse, DeepNesting) {
    FuncTable funcs;
    // The tree is local, so it is destroyed when the lambda returns. The deep cases therefore
    // exercise freeing the nodes as well as building them.
    auto parse = [&](const std::string& text) {
        ParsedTree tree;
        tree.name = "ostra";
        tree.text = text;
        return ParseInto(tree, tree.name, tree.text, funcs);
    };
    // Half the limit of 100000. Parentheses and blocks are tried separately because they nest
    // through different syntax.
    const int deep = 50000;
    std::string parens = "{{" + std::string(deep, '(') + "1" + std::string(deep, ')') + "}}";
    EXPECT_TRUE(parse(parens));
    std::string ifs;
    for (int i = 0; i < deep; ++i) ifs += "{{if 1}}";
    ifs += "x";
    for (int i = 0; i < deep; ++i) ifs += "{{end}}";
    EXPECT_TRUE(parse(ifs));
    // Ten levels past the limit, so the exact boundary is not pinned down here. The number in the
    // expected message is a literal and has to change together with kMaxParseDepth.
    const int tooDeep = kMaxParseDepth + 10;
    std::string over = "{{" + std::string(tooDeep, '(') + "1" + std::string(tooDeep, ')') + "}}";
    Result<void> r = parse(over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "template: ostra:1: exceeded maximum nesting depth (100000)");
}

TEST(Lexer, DescribesItemsAsGo) {
    Lexer lex("{{.a \"a long string value\" 3 if}}", true, true);
    std::vector<std::string> got;
    for (Item it = lex.Next(); it.type != ItemType::Eof; it = lex.Next()) {
        // Spaces are items of their own and are left out to keep the expected list short.
        if (it.type != ItemType::Space) got.push_back(it.Describe());
    }
    // Long items are cut to ten characters and followed by dots. The opening quote of the string
    // counts, so "a long st" is what remains of it. Keywords are shown in angle brackets, other
    // items in quotes.
    std::vector<std::string> want = {"\"{{\"", "\".a\"", "\"\\\"a long st\"...",
                                     "\"3\"",  "<if>",   "\"}}\""};
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostra::tmpl
