// The shared base: the bounded read, the atomic write, the text made safe to show, JSON
// strings, paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/atomic_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/json.hpp"
#include "internal/base/path.hpp"
#include "internal/base/signal.hpp"
#include "internal/base/text.hpp"
#include "tests/support/files.hpp"

using namespace ostra;

// Calls the shared helpers directly, mostly through tables of inputs and expected results, with a
// scratch directory wherever files are involved. The read tests cover what may be opened and how
// much may be read, the text, JSON and path tests cover pure string functions, and the last two
// cover replacing a file and recognising the temporary files this leaves while it works. Fallible
// helpers return either a value or an error, and the error messages are compared word for word. No
// test depends on another.
TEST(BaseRead, RefusesWhatIsNotARegularFileBeforeReading) {
    test::ScratchDir dir;
    std::string d = dir.path().string();
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);
    // A relative link target is resolved from the link's own directory, so this reaches the fifo
    // above. The error still has to name the link that was asked for.
    ASSERT_EQ(::symlink("fifo", (d + "/to-fifo").c_str()), 0);
    struct Case {
        std::string name, error;
    } cases[] = {
        {"fifo", "read " + d + "/fifo: not a regular file"},  // no writer: would block for ever
        {"to-fifo", "read " + d + "/to-fifo: not a regular file"},
        {"zero", "read " + d + "/zero: not a regular file"},  // would never end
        {".", "read " + d + "/.: is a directory"},
        {"missing", "open " + d + "/missing: no such file or directory"},
    };
    for (auto& c : cases) {
        // Starts as true so that ReadFile has to clear it for the paths that exist but are
        // refused. Only the missing one may leave it set.
        bool notFound = true;
        auto r = base::ReadFile(d + "/" + c.name, &notFound);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(notFound, c.name == "missing") << c.name;
    }
}

TEST(BaseRead, BoundsTheSize) {
    test::ScratchDir dir;
    std::string p = (dir.path() / "doc").string();
    test::writeFile(p, std::string(4096, 'x'));
    // The limit is inclusive: 4096 bytes pass under a limit of 4096 and fail under 4095.
    EXPECT_EQ(base::ReadFile(p, nullptr, 4096).value(), std::string(4096, 'x'));
    struct Case {
        size_t limit;
        const char* says;
    } cases[] = {{4095, "4095 bytes"}, {1024, "1 KiB"}, {3072, "3 KiB"}};
    for (auto& c : cases) {
        auto r = base::ReadFile(p, nullptr, c.limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "read " + p + ": file too large (the limit is " + c.says + ")");
    }
    // A stream has no size to check first: the read itself stops at the limit.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Ten bytes fit in the pipe's buffer, so the write does not wait for a reader. Closing the
    // write end afterwards gives the reader an end of file, so it cannot block.
    ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
    ::close(fds[1]);
    auto r = base::ReadAll(fds[0], "/dev/stdin", 8);
    ::close(fds[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read /dev/stdin: file too large (the limit is 8 bytes)");
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(base::kMaxDocumentSize, size_t{64} << 20);
}

TEST(BaseRead, OpenRegularReportsTheOpenedFile) {
    test::ScratchDir dir;
    std::string p = (dir.path() / "token").string();
    test::writeFile(p, "t\n");
    // Set explicitly because the mode a file is created with depends on the umask.
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    auto f = base::OpenRegular(p);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->info.st_mode & 07777, 0640u);
    // Reads through the descriptor that was examined, not by opening the path again, so mode and
    // content belong to the same file even if the path is replaced in between.
    EXPECT_EQ(base::ReadAll(f->fd.get(), p).value(), "t\n");
}

// Layout::Keep spares newline, carriage return and tab, while Layout::Replace turns each into a
// question mark. Other controls are replaced either way, and only the control itself: after an
// escape byte the printable rest of the sequence stays. U+009B takes two bytes but becomes one
// mark, whereas U+00A0, just past that range of controls, and a cut-off lead byte are left alone.
TEST(BaseText, ReplaceControls) {
    using base::Layout;
    // The input with a NUL is built with its length, 8, because a plain literal would end at the
    // NUL. The literal after \x9b is split, since the hex escape would otherwise take in the digit
    // 2.
    struct Case {
        std::string in, keep, replace;
    } cases[] = {
        {"plain text, ünïcode", "plain text, ünïcode", "plain text, ünïcode"},
        {"a\nb\r\tc", "a\nb\r\tc", "a?b??c"},
        {"\x1b[31mred\x1b[0m", "?[31mred?[0m", "?[31mred?[0m"},
        {std::string("nul\0del\x7f", 8), "nul?del?", "nul?del?"},
        {"c1 \xc2\x9b"
         "2J, nbsp \xc2\xa0",
         "c1 ?2J, nbsp \xc2\xa0", "c1 ?2J, nbsp \xc2\xa0"},
        {"cut \xc2", "cut \xc2", "cut \xc2"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(base::ReplaceControls(c.in, Layout::Keep), c.keep) << c.in;
        EXPECT_EQ(base::ReplaceControls(c.in, Layout::Replace), c.replace) << c.in;
    }
}

TEST(BaseText, SteersPathOrAddress) {
    // Two dots are harmless inside a longer name such as a..b. Letters beyond ASCII, and even a
    // byte that is not valid UTF-8, are accepted too.
    for (std::string v :
         {"v1.7.0", "376567988ad370138ad8b2698212367b8edcb69b5fd68c80be1f2ec7d603b4ba", "a..b", "ü",
          "\xff"}) {
        EXPECT_FALSE(base::SteersPathOrAddress(v)) << v;
    }
    // Refused are the names . and .., both kinds of slash, ? and #, and blanks and controls,
    // including Unicode ones such as U+2028 and U+3000. The list type is spelled out because it
    // mixes literals with std::string, which the compiler cannot deduce.
    for (const std::string& v : std::initializer_list<std::string>{
             ".", "..", "../../etc", "a/b", "a\\b", "abc?x=1", "abc#frag", "a b", "a\tb",
             std::string("a\0b", 3), "a\x7f", "a\xc2\x85", "a\xc2\xa0", "\xe2\x80\xa8",
             "\xe3\x80\x80", "\xc2\x9b"}) {
        EXPECT_TRUE(base::SteersPathOrAddress(v)) << v;
    }
}

// A larger unit is used only when it divides the number exactly, so no size is rounded: 1024 gives
// 1 KiB but 1536 stays in bytes. GiB is the largest unit, so 3 shifted left by 40 reads 3072 GiB.
TEST(BaseText, SizeText) {
    struct Case {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0 bytes"},
                 {1023, "1023 bytes"},
                 {1024, "1 KiB"},
                 {1536, "1536 bytes"},
                 {64 << 20, "64 MiB"},
                 {uint64_t{1} << 30, "1 GiB"},
                 {uint64_t{3} << 40, "3072 GiB"}};
    for (auto& c : cases) EXPECT_EQ(base::SizeText(c.n), c.text) << c.n;
}

// The wording follows Go's signal names, which differ from those of strsignal, for instance in
// being lower case. The numbers are Linux's, where 17 is SIGCHLD on common machines. Numbers
// without a name, including 0 and negative ones, fall back to "signal N".
TEST(BaseText, SignalTextIsGos) {
    struct {
        int sig;
        const char* text;
    } cases[] = {{9, "killed"},        {15, "terminated"},      {2, "interrupt"},
                 {17, "child exited"}, {31, "bad system call"}, {0, "signal 0"},
                 {34, "signal 34"},    {-1, "signal -1"}};
    for (const auto& c : cases) EXPECT_EQ(ostra::base::SignalText(c.sig), c.text) << c.sig;
}

// By default quotes, backslashes and bytes below 0x20 are escaped, while 0x7f passes through
// because JSON does not require escaping it. The html option adds <, > and &, and lineSeparators
// adds U+2028 and U+2029. In the expected values a raw string means backslash text in the output,
// and an ordinary string means the character itself.
TEST(BaseJSON, EscapesByOption) {
    struct Case {
        std::string in;
        base::JSONEscape escape;
        std::string out;
    } cases[] = {
        {"q\"\\\n\r\t\x01\x1f\x7f",
         {},
         R"("q\"\\\n\r\t\u0001\u001f)"
         "\x7f\""},
        {"<a&b>", {}, R"("<a&b>")"},
        {"<a&b>", {.html = true}, R"("\u003ca\u0026b\u003e")"},
        {"\u2028x\u2029", {}, "\"\u2028x\u2029\""},
        {"\u2028x\u2029", {.lineSeparators = true}, R"("\u2028x\u2029")"},
        {"h\u00e9 \U0001F600", {.html = true, .lineSeparators = true}, "\"h\u00e9 \U0001F600\""},
        // Each byte of a bad sequence is replaced: stray continuation, truncated, surrogate,
        // overlong.
        {"a\x80"
         "b\xe2\x82"
         "c\xed\xa0\x80"
         "d\xc0\xaf",
         {},
         R"("a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffdd\ufffd\ufffd")"},
        // Beyond U+10FFFF and a lead byte no sequence has; a real U+FFFD stays as it is.
        {"\xf4\x90\x80\x80|\xf5|\xef\xbf\xbd",
         {},
         R"("\ufffd\ufffd\ufffd\ufffd|\ufffd|)"
         "\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        // The initial x shows that the function appends to the string and keeps what was there.
        std::string out = "x";
        base::AppendJSONString(out, c.in, c.escape);
        EXPECT_EQ(out, "x" + c.out) << c.in;
    }
}

// The cleaning works on the text alone and never looks at the disk. An empty path becomes a dot,
// .. at the root is dropped, and leading .. parts of a relative path stay. DirName cleans what
// stands before the last slash, so a trailing slash matters: ./x/ gives x, not a dot.
TEST(BasePath, CleansAsGoDoes) {
    struct Case {
        std::string in, clean, dir;
    } cases[] = {
        {"", ".", "."},
        {"a", "a", "."},
        {"/", "/", "/"},
        {"/a//b/./c/../d/", "/a/b/d", "/a/b/d"},
        {"/../x", "/x", "/"},
        {"../../a/..", "../..", "../../a"},
        {"a/b/../../..", "..", "."},
        {"./x/", "x", "x"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(base::CleanPath(c.in), c.clean) << c.in;
        EXPECT_EQ(base::DirName(c.in), c.dir) << c.in;
    }
}

TEST(BaseAtomicWrite, KeepsModeAndLinksAndLeavesNothingBehind) {
    test::ScratchDir dir;
    std::string d = dir.path().string();
    // A fixed umask makes the expected modes independent of the environment: 0666 less 022 is
    // 0644. It belongs to the whole process, so the old value is put back after the loop.
    mode_t mask = ::umask(022);
    test::writeFile(d + "/old", "old\n");
    ASSERT_EQ(::chmod((d + "/old").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("old", (d + "/link").c_str()), 0);
    // The link's target passes through sub, so that directory, made next, has to exist before a
    // file can be created there.
    ASSERT_EQ(::symlink("sub/../made", (d + "/dangling").c_str()), 0);
    ::mkdir((d + "/sub").c_str(), 0755);
    struct Case {
        std::string path, file;
        mode_t mode;
    } cases[] = {
        {"old", "old", 0640},        // an existing file keeps its bits
        {"link", "old", 0640},       // through a link, which stays one
        {"new", "new", 0644},        // a new file: the mode asked for less the umask
        {"dangling", "made", 0600},  // a dangling link: created where it points
    };
    for (auto& c : cases) {
        // Existing files are asked for 0666 but must stay at 0640. Asking for 0600 through the
        // dangling link shows that a file created there gets the requested mode and not a default.
        mode_t asked = c.path == "dangling" ? 0600 : 0666;
        ASSERT_TRUE(base::WriteFileAtomic(d + "/" + c.path, c.path + "\n", asked)) << c.path;
        EXPECT_EQ(test::readAll(d + "/" + c.file), c.path + "\n") << c.path;
        struct stat st {};
        ASSERT_EQ(::stat((d + "/" + c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
    ::umask(mask);
    struct stat st {};
    EXPECT_EQ(::lstat((d + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // An exact listing, so a leftover temporary file would show up as an extra name.
    EXPECT_EQ(test::listDir(d),
              (std::vector<std::string>{"dangling", "link", "made", "new", "old", "sub"}));

    // Dropped before Commit: the target untouched, the temporary gone.
    {
        // Leaving the block destroys the pending file without a Commit. The checks after it expect
        // the content written earlier through the link, and still six names.
        auto pending = base::PendingFile::Create(d + "/old", 0644);
        ASSERT_TRUE(pending);
        ASSERT_TRUE(pending->Write("half"));
        // The temporary stands beside its target, so cutting off the directory and its slash
        // leaves the bare name, from which this process's ID can be read back.
        EXPECT_EQ(base::TemporaryWriter(pending->TempPath().substr(d.size() + 1)), ::getpid());
    }
    EXPECT_EQ(test::readAll(d + "/old"), "link\n");
    EXPECT_EQ(test::listDir(d).size(), 6u);

    auto missing = base::WriteFileAtomic(d + "/none/x", "x", 0644);
    ASSERT_FALSE(missing);
    // The error names the file the caller asked for, not the temporary that could not be created.
    EXPECT_EQ(missing.error().message(), "open " + d + "/none/x: no such file or directory");
}

// A name counts only if it starts with a dot and its last .tmp- is followed by three numbers, the
// first being the process ID. In .a.tmp-b.tmp-9-1-2 the earlier .tmp- is part of the file's own
// name, so the answer is 9. Zero means no writer, which is why an ID of 0 is refused, as is
// 99999999999, which does not fit a 32-bit pid_t.
TEST(BaseAtomicWrite, TellsWhoseTemporaryANameIs) {
    struct Case {
        std::string name;
        pid_t writer;
    } cases[] = {
        {".config.yaml.tmp-42-7-0", 42},
        {".a.tmp-b.tmp-9-1-2", 9},
        {".config.yaml.tmp-abcdef", 0},  // another program's
        {"config.yaml.tmp-42-7-0", 0},   // not hidden
        {".config.yaml.tmp-42-7", 0},
        {".config.yaml.tmp-0-7-0", 0},
        {".config.yaml.tmp-99999999999-1-1", 0},
    };
    for (auto& c : cases) EXPECT_EQ(base::TemporaryWriter(c.name), c.writer) << c.name;
}
