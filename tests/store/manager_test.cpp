// The store: dot paths, reading and writing values, whole documents, atomic rewrites.

#include "internal/config/manager.hpp"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "internal/config/template.hpp"
#include "tests/support/files.hpp"

namespace ostra::config {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::ScratchDir;
using test::writeFile;

// Renders a plain step as its key and an index step as [key:index], joined by spaces. An empty key
// in the middle shows up as two spaces in a row, while an empty first key leaves no trace because
// nothing is added to out.
std::string describe(const std::vector<pathPart>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p.isArray ? "[" + p.key + ":" + std::to_string(p.index) + "]" : p.key;
    }
    return out;
}

// An index yields two steps, so a[0] becomes a lookup of a followed by [a:0]. Text in brackets
// that is not a number is dropped and the key stays, a second index after the first is dropped
// too, and a lone bracket remains part of the key.
TEST(ParsePath, Grammar) {
    struct Case {
        const char* path;
        const char* steps;
    } cases[] = {
        {"cluster.nodes[0].ip", "cluster nodes [nodes:0] ip"},
        {"services[0].name", "services [services:0] name"},
        {"[1]", "[:1]"},
        {"a.b[-1]", "a b [b:-1]"},
        {"a..b", "a  b"},
        {"a[0][1]", "a [a:0]"},
        {"a[x]", "a"},
        {"a[]", "a"},
        {"[x]", ""},
        {"a[", "a["},
        {"a]", "a]"},
        {"a[+2]", "a [a:2]"},
        {"a[ 1]", "a"},
    };
    for (const Case& c : cases) {
        auto parts = parsePath(c.path);
        ASSERT_TRUE(parts) << c.path;
        EXPECT_EQ(describe(*parts), c.steps) << c.path;
    }
    // A lone closing bracket passes as key text in the table above, but one that comes before a
    // complete index makes the whole parse fail.
    EXPECT_FALSE(parsePath("a]b[0]"));
}

class StoreTest : public ::testing::Test {
protected:
    fs::path config() const { return dir.path() / "config.yaml"; }
    // Each call builds a new Manager, so get and set share no state except the files on disk. A
    // get after a set therefore proves what was written.
    Manager store() const { return NewManager(config(), dir.path() / "secrets.yaml"); }
    // Folds three outcomes into one string: a formatted value, <absent> for nil, or the message
    // behind "error: ". Null values and missing keys both give <absent>.
    std::string get(const std::string& path) {
        auto v = store().Get(path);
        return v ? (v->IsNil() ? "<absent>" : value::FormatDefault(*v))
                 : "error: " + v.error().message();
    }
    // An empty result means success, so tests compare with "" before they look at the file.
    std::string set(const std::string& path, const std::string& text) {
        auto r = store().Set(path, text);
        return r ? "" : r.error().message();
    }
    ScratchDir dir;
};

TEST_F(StoreTest, GetNavigation) {
    writeFile(config(), "a: text\nm: {k: v}\nlist: [1, 2, 3]\nnothing: ~\nn: null\n");
    EXPECT_EQ(get("a"), "text");
    EXPECT_EQ(get("list[2]"), "3");
    EXPECT_EQ(get("n"), "<absent>");
    EXPECT_EQ(get("missing.key"), "<absent>");
    // An empty path returns the whole document. Its keys print sorted, not in file order, and the
    // nulls that get shows as <absent> at the top level print as <nil> inside the map.
    EXPECT_EQ(get(""), "map[a:text list:[1 2 3] m:map[k:v] n:<nil> nothing:<nil>]");
    // The message names the step that could not be applied, b, not the scalar a that stopped it.
    EXPECT_EQ(get("a.b"), "error: path component b is not a map");
    EXPECT_EQ(get("m[0]"), "error: path component m is not an array");
    EXPECT_EQ(get("list[3]"), "error: array index 3 out of range for list");
    // A negative index parses, as the grammar test shows, and is refused only here, during
    // navigation. It does not count from the end.
    EXPECT_EQ(get("list[-1]"), "error: array index -1 out of range for list");
}

TEST_F(StoreTest, GetErrors) {
    EXPECT_EQ(get("cluster.name"), "error: file not found: " + config().string());
    writeFile(config(), "a: [\n");
    EXPECT_THAT(get("a"), ::testing::StartsWith("error: parsing YAML: yaml: "));
}

// Set reads its text as YAML and stores the typed result. Text that does not parse, such as
// "[unclosed", is kept as a string instead of failing, and plain yes stays a string. Empty text
// and ~ both store nil.
TEST_F(StoreTest, SetTypesTheValue) {
    struct Case {
        const char* text;
        const char* type;
    } cases[] = {
        {"3", "int"},
        {"true", "bool"},
        {"yes", "string"},
        {"nginx:latest", "string"},
        {"1.5", "float64"},
        {"0x1F", "int"},
        {"[a, b]", "[]interface {}"},
        {"{a: 1}", "map[string]interface {}"},
        {"", "nil"},
        {"~", "nil"},
        {"[unclosed", "string"},
    };
    // All rows write the same key, so each one also replaces a value of another type left by the
    // row before.
    for (const Case& c : cases) {
        ASSERT_EQ(set("v", c.text), "") << c.text;
        auto v = store().Get("v");
        ASSERT_TRUE(v);
        // A nil value has no type, so the null pointer is mapped to "nil" before the name is read.
        EXPECT_EQ(v->type() ? v->type()->name : "nil", c.type) << c.text;
    }
}

TEST_F(StoreTest, SetCreatesMappingsAndDirectories) {
    // Neither deep nor deep/dir exists yet; Set has to create both before it can write the file.
    fs::path nested = dir.path() / "deep/dir/config.yaml";
    auto manager = NewManager(nested, "");
    ASSERT_TRUE(manager.Set("x.y.z", "1"));
    EXPECT_EQ(readAll(nested),
              "x:\n    \"y\":\n        z: 1\n");  // y would read as a boolean elsewhere
    struct stat st {};
    ::stat(nested.c_str(), &st);
    // The mask strips the file type bits. A file that Set creates is readable and writable by its
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, SetErrorsLeaveTheFileUntouched) {
    // The list is indented by two spaces while the store writes four, so even a rewrite that
    // changed no value would show up in the byte comparison below.
    const std::string original = "# comment\nlist:\n  - name: a\ntext: t\n";
    writeFile(config(), original);
    EXPECT_EQ(set("list[0]", "x"), "setting value at path: cannot set array element directly");
    // The two text paths differ in where they fail: with text.b the scalar is the target's parent,
    // so the final assignment fails, while text.b.c already fails on the way there.
    EXPECT_EQ(set("text.b", "x"), "setting value at path: cannot set value on non-map");
    EXPECT_EQ(set("text.b.c", "x"), "setting value at path: path component b is not a map");
    // Set creates missing mappings but not missing lists, so an index on a new key is an error.
    EXPECT_EQ(set("new[0].a", "x"), "setting value at path: path component new is not an array");
    EXPECT_EQ(set("", "x"), "setting value at path: empty path");
    // For these two malformed paths only the failure is pinned, not the wording.
    EXPECT_FALSE(set("[x]", "x").empty());
    EXPECT_FALSE(set("a]b[0]", "x").empty());
    EXPECT_EQ(readAll(config()), original);
    writeFile(config(), "a: [\n");
    // A file that does not parse is reported and left as it is, not overwritten with a fresh
    // document.
    EXPECT_THAT(set("a", "1"), ::testing::StartsWith("parsing existing YAML: "));
    EXPECT_EQ(readAll(config()), "a: [\n");
}

TEST_F(StoreTest, SetInsideListElementAndKeepsMode) {
    writeFile(config(), "list:\n  - name: a\n  - name: b\n");
    ::chmod(config().c_str(), 0640);
    ASSERT_EQ(set("list[1].name", "c"), "");
    EXPECT_EQ(readAll(config()), "list:\n    - name: a\n    - name: c\n");
    struct stat st {};
    ::stat(config().c_str(), &st);
    // An existing file keeps its own mode; 0600 applies to new files only.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Root may write any file, and CI runs as root: there the write runs in a child that has
// dropped to an unprivileged user first.
std::string asUnprivileged(const fs::path& dir, const std::function<std::string()>& work) {
    // Without root the permission bits already bind this process, so work runs here, with no
    // child.
    if (::geteuid() != 0) return work();
    const uid_t nobody = 65534;
    // The iterator yields the entries below dir but not dir itself, which is why dir gets its own
    // chown. lchown changes a link, not its target.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        (void)::lchown(e.path().c_str(), nobody, nobody);
    (void)::chown(dir.c_str(), nobody, nobody);
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: setgroups and setgid need root, so setuid, which gives root up for
        // good, comes last.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        // The child has its own copy of memory, so the result has to travel through the pipe. It
        // leaves with _exit, which skips destructors and exit handlers; otherwise the child could
        // delete the scratch directory the parent still uses.
        std::string out = work();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Reading ends when the last write end closes, which is why the parent closed its own copy
    // first. Draining the pipe before waitpid also keeps a child with long output from blocking on
    // a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed to drop privileges";
    return out;
}

TEST_F(StoreTest, SetKeepsTheLeadingCommentBlock) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        // The editor's schema line and the blank line after it stay; later comments go.
        {"# yaml-language-server: $schema=.ostracloud/config.schema.json\n# Settings\n\ncluster:\n  # the name\n  name: a\n",
         "# yaml-language-server: $schema=.ostracloud/config.schema.json\n# Settings\n\ncluster:\n    name: b\n"},
        {"  # indented\n   \ncluster: {}\n", "  # indented\n   \ncluster:\n    name: b\n"},
        {"# only a comment", "# only a comment\ncluster:\n    name: b\n"},
        {"cluster: {} # after the first key\n", "cluster:\n    name: b\n"},
        {"---\n# after the document start\ncluster: {}\n", "cluster:\n    name: b\n"},
    };
    // Only comments and blank lines before the first content are kept, byte for byte, with a
    // newline added if the last one lacks it. A document start marker ends that block, so the
    // comment after it is lost.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        writeFile(config(), c.before);
        ASSERT_EQ(set("cluster.name", "b"), "");
        EXPECT_EQ(readAll(config()), c.after);
        ASSERT_EQ(set("cluster.name", "b"), "");  // and again: the block is not doubled
        EXPECT_EQ(readAll(config()), c.after);
    }
}

TEST_F(StoreTest, ReadOnlyFileIsNotReplaced) {
    writeFile(config(), "a: 1\n");
    ::chmod(config().c_str(), 0444);
    // The directory stays writable for the unprivileged user, so renaming a new file over this one
    // would succeed. The expected error shows that write access to the file itself is respected.
    EXPECT_EQ(asUnprivileged(dir.path(), [&] { return set("a", "2"); }),
              "writing file: open " + config().string() + ": permission denied");
    EXPECT_EQ(readAll(config()), "a: 1\n");
}

TEST_F(StoreTest, RewriteFollowsSymbolicLinks) {
    fs::create_directories(dir.path() / "real");
    writeFile(dir.path() / "real/config.yaml", "a: 1\n");
    fs::create_symlink(dir.path() / "real/config.yaml", config());
    ASSERT_EQ(set("b", "2"), "");
    // A rename onto the link's own path would turn the link into a regular file and leave the real
    // one stale.
    EXPECT_TRUE(fs::is_symlink(config()));
    EXPECT_EQ(readAll(dir.path() / "real/config.yaml"), "a: 1\nb: 2\n");
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "real")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(StoreTest, LoadDocuments) {
    writeFile(config(), "");
    auto empty = store().LoadConfig();
    ASSERT_TRUE(empty);
    // An empty file loads as an empty map, whereas a list or a scalar at the top level is refused.
    EXPECT_EQ(value::FormatDefault(*empty), "map[]");
    writeFile(config(), "- a\n");
    EXPECT_EQ(store().LoadConfig().error().message(), "config file is not a valid YAML map");
    writeFile(dir.path() / "secrets.yaml", "7\n");
    EXPECT_EQ(store().LoadSecrets().error().message(), "secrets file is not a valid YAML map");
}

TEST(GetValueByPath, DotsOnlyThroughBothMapKinds) {
    ScratchDir dir;
    // The integer keys 1 and 2 make a and g maps whose keys are not all strings, yet string keys
    // such as k must still be found in them.
    writeFile(dir.path() / "c.yaml", "a:\n  b: 1\n  1: one\n  list: [x]\ng:\n  2: two\n  k: v\n");
    auto doc = NewManager(dir.path() / "c.yaml", "").LoadConfig();
    ASSERT_TRUE(doc);
    EXPECT_EQ(value::FormatDefault(getValueByPath(*doc, "g.k")), "v");
    // Brackets have no meaning here, and a dead end gives nil, where Get would report an error.
    EXPECT_TRUE(getValueByPath(*doc, "a.list[0]").IsNil());
    EXPECT_TRUE(getValueByPath(*doc, "a.b.c").IsNil());
    EXPECT_EQ(value::FormatDefault(getValueByPath(*doc, "")), value::FormatDefault(*doc));
}

}  // namespace
}  // namespace ostra::config

namespace ostra::config {
namespace {

// The pre-run's read stands in for the first read of its own file only; a set takes it only
// while the file still holds the same bytes. A marker key, absent from the file, shows which
// was used.
TEST_F(StoreTest, PrereadDocumentStandsInForTheFirstReadOfItsFile) {
    const std::string text = "a: 1\n";
    writeFile(config(), text);
    // Builds a document whose value deliberately disagrees with its bytes: it holds only marker,
    // so any output tells which source was used.
    auto preread = [&](std::string path, std::string bytes) {
        Value v = Value::MakeMap();
        v.AsMap()->entries.emplace("marker", Value::Bool(true));
        return Document{std::move(path), std::move(bytes), v};
    };
    auto show = [](const Result<Value>& v) {
        return v ? value::FormatDefault(*v) : v.error().message();
    };

    Manager m = NewManager(config(), dir.path() / "secrets.yaml", preread(config(), text));
    EXPECT_EQ(show(m.Get("")), "map[marker:true]");
    EXPECT_EQ(show(m.Get("")), "map[a:1]");  // handed over once
    // The path belongs to another file, so the document is ignored even though its bytes match.
    EXPECT_EQ(show(NewManager(config(), "", preread(dir.path() / "other.yaml", text)).Get("")),
              "map[a:1]");
    // The secrets file is read as it is.
    writeFile(dir.path() / "secrets.yaml", "s: 2\n");
    EXPECT_EQ(show(NewManager(config(), dir.path() / "secrets.yaml", preread(config(), text))
                       .GetSecret("")),
              "map[s:2]");

    // The bytes say a: 0 but the file holds a: 1, so Set reads the file again and a: 1 survives.
    ASSERT_TRUE(NewManager(config(), "", preread(config(), "a: 0\n")).Set("b", "2"));
    EXPECT_EQ(readAll(config()), "a: 1\nb: 2\n");
    ASSERT_TRUE(NewManager(config(), "", preread(config(), readAll(config()))).Set("c", "3"));
    // Here the bytes match, so Set builds on the handed-over value; a is gone because that value
    // never held it.
    EXPECT_EQ(readAll(config()), "c: 3\nmarker: true\n");
}

}  // namespace
}  // namespace ostra::config
