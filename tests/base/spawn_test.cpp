// The base's descriptor ownership and checked spawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/base/fd.hpp"
#include "internal/base/spawn.hpp"
#include "tests/support/files.hpp"

using namespace ostra;

namespace {

// F_GETFD only reads the descriptor's flags, so -1 here means the number names no open descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Reads to end of file, which a pipe reaches only once every copy of its write end is closed. A
// caller must therefore reset its own write end first, or this would block forever.
std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Returns the raw wait status, which is 0 only for a normal exit with code 0. A wait cut short by
// a signal is repeated.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

TEST(BaseFd, OneOwnerClosesOnce) {
    base::Fd r, w;
    ASSERT_TRUE(base::OpenPipe(r, w));
    EXPECT_TRUE(::fcntl(r.get(), F_GETFD) & FD_CLOEXEC);
    // The plain number is kept because r is empty after the move and could no longer tell which
    // descriptor to check.
    const int n = r.get();
    {
        base::Fd moved(std::move(r));
        EXPECT_FALSE(r);  // NOLINT(bugprone-use-after-move): a moved-from Fd is empty by contract
        EXPECT_EQ(moved.get(), n);
    }
    EXPECT_FALSE(isOpen(n));  // closed by the one that held it

    const int m = w.get();
    base::Fd other;
    other = std::move(w);
    EXPECT_TRUE(isOpen(m));
    EXPECT_EQ(other.close(), 0);
    EXPECT_FALSE(isOpen(m));
    EXPECT_EQ(other.close(), 0);  // nothing left: no second close of a number reused since
}

TEST(BaseSpawn, ChildGetsItsActionsDirectoryAndEnvironment) {
    test::ScratchDir dir;
    base::Fd r, w;
    ASSERT_TRUE(base::OpenPipe(r, w));
    // Not close-on-exec, as a library might leave one: CloseFrom keeps it from the child.
    base::Fd stray(::open("/dev/null", O_RDONLY));
    base::Spawn spawn("/bin/sh", {"-c", "pwd; echo \"$A $B\"; ls /proc/self/fd"});
    spawn.Open(0, "/dev/null", O_RDONLY);
    // Both outputs go to the one pipe, so a complaint from the shell would also show up in the
    // compared text.
    spawn.Dup(w.get(), 1);
    spawn.Dup(w.get(), 2);
    spawn.ChangeDirectory(dir.path().string());
    spawn.CloseFrom(3);
    // A is given twice and the later value wins, so the shell echoes "3 2".
    spawn.SetEnvironment({{"A", "1"}, {"B", "2"}, {"A", "3"}});
    pid_t pid = -1;
    ASSERT_FALSE(spawn.Start(&pid));
    w.reset();
    std::string out = readAll(r.get());
    EXPECT_EQ(waitFor(pid), 0);
    // ls holds one descriptor of its own on the directory it lists, besides 0, 1 and 2.
    EXPECT_EQ(out, std::filesystem::canonical(dir.path()).string() + "\n3 2\n0\n1\n2\n3\n");
}

TEST(BaseSpawn, StartsWithSignalsResetInItsOwnGroup) {
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked mask and ignored signals both pass through fork and exec, so the parent sets one
    // of each to show that the child starts with neither.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

    base::Fd r, w;
    ASSERT_TRUE(base::OpenPipe(r, w));
    base::Spawn spawn("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    spawn.Dup(w.get(), 1);
    spawn.NewProcessGroup();
    spawn.ResetSignals({SIGPIPE});
    pid_t pid = -1;
    // The result is held until the mask and the SIGPIPE handler are restored, so that a failed
    // assertion cannot leave them changed for later tests.
    auto failed = spawn.Start(&pid);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, oldPipe);
    ASSERT_FALSE(failed);
    EXPECT_EQ(::getpgid(pid), pid);  // a zombie keeps its group until reaped
    w.reset();
    std::string out = readAll(r.get());
    waitFor(pid);
    // The status file gives each mask in hexadecimal after the name, a colon and a tab, hence the
    // + 2. A missing line yields all ones, which fails both checks instead of passing them.
    auto mask = [&](const std::string& name) {
        size_t at = out.find(name + ":\t");
        return at == std::string::npos ? ~0ull
                                       : std::stoull(out.substr(at + name.size() + 2), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << out;
    // Signal n is bit n - 1: SIGPIPE is 13 on Linux, so the bit tested is 1 << 12, or 0x1000.
    EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST(BaseSpawn, RefusedStepIsNamedAndNothingStarts) {
    test::ScratchDir dir;
    const std::string marker = (dir.path() / "ran").string();
    base::Spawn spawn("/bin/sh", {"-c", "touch " + marker});
    spawn.Dup(-1, 1);
    spawn.ChangeDirectory("/");  // later steps do not hide the first refusal
    pid_t pid = -1;
    auto failed = spawn.Start(&pid);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->Text(), "duplicating descriptor -1 onto 1: bad file descriptor");
    EXPECT_EQ(pid, -1);
    ::usleep(50 * 1000);
    // The pause before this gives a shell started by mistake the time to create the marker.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BaseSpawn, ExecFailureHasNoStep) {
    struct Case {
        const char* file;
        bool search;
        const char* text;
    } cases[] = {
        {"/nonexistent/tool", false, "no such file or directory"},
        {"no-such-tool-anywhere", true, "no such file or directory"},
        {"/dev/null", false, "permission denied"},
    };
    for (const auto& c : cases) {
        base::Spawn spawn(c.file, {});
        pid_t pid = -1;
        auto failed = spawn.Start(&pid, c.search);
        ASSERT_TRUE(failed) << c.file;
        // An empty step sets a failed exec apart from a refused action, and Text() is then the
        // system error alone, with no prefix.
        EXPECT_EQ(failed->step, "") << c.file;
        EXPECT_EQ(failed->Text(), c.text) << c.file;
    }
}
