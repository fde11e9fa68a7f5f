// The runner through BaseTool: output capture, failure texts, standard input, limits,
// cancellation, the child's environment and directory, and descriptor hygiene.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <spawn.h>

#include "fake_tools.hpp"
#include "internal/external/base.hpp"

namespace ostra::external {
namespace {

using testing::FakeTools;
using testing::readFile;
using testing::writeFile;
using namespace std::chrono_literals;

class RunnerTest : public FakeTools {};

// The process is gone, or left only as a zombie nobody has reaped yet.
bool gone(pid_t pid) {
    // Waits up to 500 times 10 ms, about five seconds, because a killed process disappears a
    // little later than the signal is sent.
    for (int i = 0; i < 500; ++i) {
        // Signal 0 delivers nothing and only asks whether the process can be signalled.
        if (::kill(pid, 0) != 0) return true;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The line looks like "123 (sleep) Z 1 ...". The name in parentheses may itself contain
        // ')', so the last one is taken, and the state letter stands two characters after it.
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::set<std::string> openFds() {
    std::set<std::string> fds;
    DIR* d = ::opendir("/proc/self/fd");
    // Listing the directory opens a descriptor of its own. It is left out, or the set would
    // contain one that is closed again on return.
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != std::to_string(own)) fds.insert(name);
    }
    ::closedir(d);
    return fds;
}

TEST_F(RunnerTest, CapturesStdoutAndDropsStderrOnSuccess) {
    fake("tool", "echo out; echo err >&2");
    auto tool = NewBaseTool("tool", "tool");
    auto r = tool->Execute(RootContext(), {"a b", "", "--x=1"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "out\n");
    // The space and the empty string arrive as they were given, so no shell has split or joined
    // the arguments.
    EXPECT_EQ(run(1).args, (Args{"a b", "", "--x=1"}));
    EXPECT_EQ(tool->BinaryPath(), (bin_ / "tool").string());
}

TEST_F(RunnerTest, FailureTexts) {
    fake("tool", "echo partial; echo 'bad thing' >&2; exit 3");
    // Written directly and not with fake(), as its runs need no record. The script ends itself
    // with a signal, which must read differently from an exit status.
    writeFile(bin_ / "crash", "#!/bin/sh\nkill -SEGV $$\n", 0755);
    struct Case {
        std::string binary;
        std::string setPath;
        std::string want;
    } cases[] = {
        {"tool", "", "executing tool [x y]: exit status 3\nstderr: bad thing\n"},
        {"crash", "", "executing tool [x y]: signal: segmentation fault\nstderr: "},
        {"absent-tool", "", "tool tool not installed"},
        {"absent-tool", "/nonexistent/tool",
         "executing tool [x y]: starting /nonexistent/tool: no such file or directory\nstderr: "},
    };
    for (const auto& c : cases) {
        auto tool = NewBaseTool("tool", c.binary);
        if (!c.setPath.empty()) {
            tool->SetBinaryPath(c.setPath);
            // A path set by hand counts as installed without a look at the disk, so the missing
            // file is reported only when the start fails.
            EXPECT_TRUE(tool->IsInstalled());
        }
        auto r = tool->Execute(RootContext(), {"x", "y"});
        ASSERT_FALSE(r) << c.binary;
        // Core dumps may add a suffix to the signal text.
        EXPECT_EQ(r.error().message().substr(0, c.want.size()), c.want) << c.binary;
    }
    EXPECT_FALSE(NewBaseTool("t", "absent-tool")->IsInstalled());
}

TEST_F(RunnerTest, StandardInput) {
    // The recording part of the fake has already read standard input to its end, so the body
    // echoes the recorded copy.
    fake("tool", "cat \"$r/stdin.$n\"");
    auto tool = NewBaseTool("tool", "tool");
    // Three MiB is far more than a pipe holds, so the input cannot be handed over in one write.
    // The NUL bytes show that it is treated as bytes and not as a C string.
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4097) big[i] = '\0';
    for (const std::string& input : {std::string(), std::string("line\n"), big}) {
        auto r = tool->ExecuteWithInput(RootContext(), input, {});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, input);
    }
    // A child that never reads a large input: the write fails quietly, we are not killed.
    writeFile(bin_ / "deaf", "#!/bin/sh\nexit 0\n", 0755);
    // With the reader gone, writing to the pipe raises SIGPIPE, which would end this process if it
    // were not dealt with. The child's exit status 0 decides the result.
    auto deaf = NewBaseTool("deaf", "deaf");
    EXPECT_TRUE(deaf->ExecuteWithInput(RootContext(), big, {}));
}

TEST_F(RunnerTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // Both streams carry far more than a pipe holds, and they are written at the same time. A
    // runner that read one to its end before the other would leave the script blocked on the
    // second pipe and wait forever.
    writeFile(bin_ / "noisy",
              "#!/bin/sh\n"
              "head -c 8000000 /dev/zero | tr '\\000' e >&2 &\n"
              "head -c 9000000 /dev/zero | tr '\\000' o\n"
              "wait\nexit 1\n",
              0755);
    auto r = NewBaseTool("noisy", "noisy")->Execute(RootContext(), {});
    ASSERT_FALSE(r);
    const std::string& text = r.error().message();
    // Of standard error only the tail is kept, and the message says how much went.
    std::string head = "executing noisy []: exit status 1\nstderr: (" +
                       std::to_string(8000000 - kErrorTail) + " bytes dropped) ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // What remains is exactly kErrorTail bytes, with nothing of standard output mixed in.
    EXPECT_EQ(text.substr(head.size()), std::string(kErrorTail, 'e'));

    writeFile(bin_ / "noisy-ok",
              "#!/bin/sh\nhead -c 8000000 /dev/zero >&2 &\nhead -c 9000000 /dev/zero\nwait\n",
              0755);
    auto ok = NewBaseTool("noisy-ok", "noisy-ok")->Execute(RootContext(), {});
    ASSERT_TRUE(ok);
    // The limit on kept bytes applies to standard error only: standard output comes back whole.
    EXPECT_EQ(ok->size(), 9000000u);
}

// A script whose own child sleeps on: the limit or a cancel must end the whole group.
TEST_F(RunnerTest, LimitsAndCancellationKillTheProcessGroup) {
    std::string pidFile = (dir_ / "grandchild").string();
    // The script notes the process id of its background sleep and waits for it. Killing only the
    // shell would leave that sleep running.
    fake("slow", "echo started >&2; sleep 60 & echo $! > '" + pidFile + "'; wait");
    // The four ways to end a run early: the tool's own limit, a deadline on the context passed in,
    // a cancel of that context, and a cancel of its parent.
    enum class End { ToolTimeout, CallerDeadline, Cancel, ParentCancel };
    for (End end : {End::ToolTimeout, End::CallerDeadline, End::Cancel, End::ParentCancel}) {
        // A file left from the previous round would let the canceller act before this round's
        // script has started.
        std::filesystem::remove(pidFile);
        auto tool = NewBaseTool("slow", "slow");
        Context parent(RootContext());
        // The context is built with or without a deadline depending on the case, so it is filled
        // in below.
        std::optional<Context> ctx;
        if (end == End::CallerDeadline)
            ctx.emplace(parent, 300ms);
        else
            ctx.emplace(parent);
        if (end == End::ToolTimeout) tool->SetTimeout(300ms);
        // Execute blocks this thread until the run is over, so the cancel has to come from another
        // one.
        std::thread canceller([&] {
            if (end != End::Cancel && end != End::ParentCancel) return;
            // Waits at most about five seconds for the script to reach its background sleep.
            for (int i = 0; i < 500 && !std::filesystem::exists(pidFile); ++i)
                std::this_thread::sleep_for(10ms);
            // The shell creates the file before echo writes the number into it, so its existence
            // alone does not mean it has content.
            std::this_thread::sleep_for(50ms);
            (end == End::Cancel ? *ctx : parent).Cancel();
        });
        auto r = tool->Execute(*ctx, {"arg"});
        canceller.join();
        ASSERT_FALSE(r);
        // All four endings give the same text: a run that had started reports the signal that
        // ended it, not the state of the context, and keeps what it had written.
        EXPECT_EQ(r.error().message(), "executing slow [arg]: signal: killed\nstderr: started\n");
        pid_t grandchild = std::stoi(readFile(pidFile));
        EXPECT_TRUE(gone(grandchild)) << "grandchild " << grandchild << " survived";
    }
}

// A writer that never pauses on standard error is still ended by the limit, and of what it
// wrote only the tail is kept.
TEST_F(RunnerTest, EndlessOutputIsEndedByTheLimit) {
    fake("spew", "cat /dev/zero >&2");
    auto tool = NewBaseTool("spew", "spew");
    tool->SetTimeout(300ms);
    auto r = tool->Execute(RootContext(), {});
    ASSERT_FALSE(r);
    // Only the start is compared, because the number of dropped bytes depends on how much the
    // child wrote in 300 ms.
    std::string head = "executing spew []: signal: killed\nstderr: (";
    EXPECT_EQ(r.error().message().substr(0, head.size()), head);
    // The extra 100 bytes leave room for the fixed words and the count around the kept tail.
    EXPECT_LT(r.error().message().size(), kErrorTail + 100);
}

TEST_F(RunnerTest, EndedContextStartsNothing) {
    fake("tool");
    auto tool = NewBaseTool("tool", "tool");
    Context cancelled(RootContext());
    cancelled.Cancel();
    auto r = tool->Execute(cancelled, {"a"});
    ASSERT_FALSE(r);
    // No process was started, so the reason comes from the context, and the standard error part is
    // empty.
    EXPECT_EQ(r.error().message(), "executing tool [a]: context canceled\nstderr: ");
    // A limit of zero has passed by the time it is checked, so this context is expired from the
    // start.
    Context expired(RootContext(), 0s);
    auto e = tool->Execute(expired, {"a"});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "executing tool [a]: context deadline exceeded\nstderr: ");
    // The error texts alone would not prove that nothing ran. The fake counts each run, and no
    // count was written.
    EXPECT_EQ(runs(), 0);
}

TEST_F(RunnerTest, ChildEnvironmentAndDirectory) {
    fake("tool");
    auto tool = NewBaseTool("tool", "tool");
    ::setenv("OSTRA_INHERITED", "from-us", 1);
    ::setenv("OSTRA_REPLACED", "old", 1);
    char cwdBefore[4096];
    ASSERT_TRUE(::getcwd(cwdBefore, sizeof cwdBefore));

    ASSERT_TRUE(tool->Execute(RootContext(), {}));
    ExecOptions options;
    // One name is given twice and the later value must win. The value "a=b" checks that only the
    // first '=' separates the name from the value.
    options.env = {{"OSTRA_REPLACED", "first"}, {"OSTRA_NEW", "a=b"}, {"OSTRA_REPLACED", "new"}};
    options.dir = dir_.string();
    ASSERT_TRUE(tool->Run(RootContext(), {}, options));

    auto plain = run(1), overlaid = run(2);
    EXPECT_EQ(plain.cwd, cwdBefore);
    // The newlines on both sides make the whole line match, so a longer name or value cannot pass
    // by accident.
    EXPECT_NE(plain.env.find("\nOSTRA_INHERITED=from-us\n"), std::string::npos);
    EXPECT_EQ(overlaid.cwd, dir_.string());
    EXPECT_NE(overlaid.env.find("\nOSTRA_INHERITED=from-us\n"), std::string::npos);
    EXPECT_NE(overlaid.env.find("\nOSTRA_REPLACED=new\n"), std::string::npos);
    // The replaced and the earlier value must be gone, not merely followed by the new one: with
    // duplicates, which one a program sees depends on how it looks them up.
    EXPECT_EQ(overlaid.env.find("OSTRA_REPLACED=old"), std::string::npos);
    EXPECT_EQ(overlaid.env.find("OSTRA_REPLACED=first"), std::string::npos);
    EXPECT_NE(overlaid.env.find("\nOSTRA_NEW=a=b\n"), std::string::npos);
    // Ours is untouched.
    EXPECT_STREQ(::getenv("OSTRA_REPLACED"), "old");
    EXPECT_EQ(::getenv("OSTRA_NEW"), nullptr);
    char cwdAfter[4096];
    ASSERT_TRUE(::getcwd(cwdAfter, sizeof cwdAfter));
    // The directory given in the options applies to the child only. Changing it here, even
    // briefly, would affect other threads.
    EXPECT_STREQ(cwdAfter, cwdBefore);

    options.dir = (dir_ / "missing").string();
    auto r = tool->Run(RootContext(), {}, options);
    ASSERT_FALSE(r);
    // The message names the directory, since "no such file" alone would read as if the program
    // were missing.
    EXPECT_NE(r.error().message().find(" in " + options.dir + ": no such file or directory"),
              std::string::npos);
    ::unsetenv("OSTRA_INHERITED");
    ::unsetenv("OSTRA_REPLACED");
}

TEST_F(RunnerTest, PassThroughWritesToOurOutput) {
    fake("tool", "echo to-stdout; echo to-stderr >&2; exit 4");
    std::string captured = (dir_ / "console").string();
    // Copies of the console descriptors, so that they can be put back. This happens before the
    // first check, or a failure report would land in the captured file.
    int saved1 = ::dup(1), saved2 = ::dup(2);
    // The copies made by dup2 do not carry the close-on-exec flag, so they stay usable in a child
    // while this extra descriptor does not travel along.
    int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 1);
    ::dup2(file, 2);
    ::close(file);
    ExecOptions options;
    options.output = OutputMode::PassThrough;
    auto r = NewBaseTool("tool", "tool")->Run(RootContext(), {"logs"}, options);
    ::dup2(saved1, 1);
    ::dup2(saved2, 2);
    ::close(saved1);
    ::close(saved2);
    ASSERT_FALSE(r);
    // Standard error is passed on and also kept for the message, so the same text shows up in both
    // places.
    EXPECT_EQ(r.error().message(), "executing tool [logs]: exit status 4\nstderr: to-stderr\n");
    // Both descriptors share one file position, so the two lines follow each other and do not
    // overwrite.
    EXPECT_EQ(readFile(captured), "to-stdout\nto-stderr\n");
}

// Only 0, 1 and 2 reach a child, even a descriptor someone opened without close-on-exec, the
// child starts with no blocked or ignored signals, and a run leaves no descriptor behind.
TEST_F(RunnerTest, NoDescriptorLeaksAndCleanSignalState) {
    auto probe = NewBaseTool("probe", "probe");
    // The probe prints its own descriptors and signal state, which makes visible what the runner
    // let through.
    probe->SetBinaryPath(FD_PROBE_PATH);
    fake("tool", "exit 1");
    fake("slow", "sleep 60");
    auto failing = NewBaseTool("tool", "tool");
    auto slow = NewBaseTool("slow", "slow");
    slow->SetTimeout(100ms);

    int leaky = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    // A blocked mask and ignored signals both survive starting a new program. Without a reset in
    // between, the probe would count the two blocked here and the ignored SIGPIPE.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

    // Taken after the extra descriptor is opened, so that one is in both sets and only descriptors
    // left by the runs make a difference.
    auto before = openFds();
    // Run without and with input, since both must leave the child with just the three standard
    // descriptors.
    for (std::string_view input : {std::string_view(), std::string_view("some input")}) {
        auto r = probe->ExecuteWithInput(RootContext(), input, {});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "0 1 2 \nblocked=0 ignored=0\n");
    }
    // From here each way to fail gets its turn: a bad exit status, the time limit, a tool that is
    // not found, and a program that cannot be started.
    EXPECT_FALSE(failing->ExecuteWithInput(RootContext(), "x", {}));
    EXPECT_FALSE(slow->Execute(RootContext(), {}));
    EXPECT_FALSE(NewBaseTool("t", "t")->Execute(RootContext(), {}));
    auto missing = NewBaseTool("t", "t");
    missing->SetBinaryPath("/nonexistent");
    EXPECT_FALSE(missing->Execute(RootContext(), {}));
    EXPECT_EQ(openFds(), before);

    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaky);
}

TEST_F(RunnerTest, VersionTriesThreeArgumentsInTurn) {
    struct Case {
        std::string body;
        bool ok;
        std::string want;
        int runs;
    } cases[] = {
        {"echo 'v1.2\nbuild 7'", true, "v1.2\nbuild 7\n", 1},
        {"[ \"$1\" = -v ] || exit 1; echo three", true, "three\n", 3},
        {"echo \"no $1\" >&2; exit $n", false,
         "getting version: executing tool [-v]: exit status 3\nstderr: no -v\n", 3},
    };
    for (const auto& c : cases) {
        // Without the counter file the numbering starts again at 1, and the new records replace
        // those of the previous case.
        std::filesystem::remove(rec_ / "count");
        fake("tool", c.body);
        auto r = NewBaseTool("tool", "tool")->Version();
        ASSERT_EQ(r.has_value(), c.ok) << c.body;
        // In the failing case the message is that of the last attempt: it shows "-v" and exit
        // status 3, as the script exits with its run number.
        EXPECT_EQ(c.ok ? *r : r.error().message(), c.want);
        ASSERT_EQ(runs(), c.runs);
        const char* flags[] = {"--version", "version", "-v"};
        // Checks the order as well as the number: a case that succeeds at once has one record, and
        // the others have all three.
        for (int i = 0; i < c.runs; ++i) EXPECT_EQ(run(i + 1).args, Args{flags[i]});
    }
    EXPECT_EQ(NewBaseTool("t", "absent-tool")->Version().error().message(), "tool t not installed");
}

TEST_F(RunnerTest, LookPathFollowsTheSearchPathLikeAShell) {
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::create_directories(dir_ / "b/prog");  // a directory is not a program
    std::filesystem::create_directories(dir_ / "c");
    writeFile(dir_ / "a/prog", "#!/bin/sh\n", 0644);  // not executable
    writeFile(dir_ / "c/prog", "#!/bin/sh\n", 0755);
    writeFile(dir_ / "prog", "#!/bin/sh\n", 0755);
    std::string a = (dir_ / "a").string(), b = (dir_ / "b").string(), c = (dir_ / "c").string();
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // An empty PATH entry and "./prog" are looked up from the current directory, so it has to be a
    // known one.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    struct Case {
        std::string path, want;
    } cases[] = {
        {a + ":" + b + ":" + c, c + "/prog"},
        {a + "::" + c, dir_.string() + "/prog"},  // empty entry: current directory
        {a + ":" + b, ""},
        {"", dir_.string() + "/prog"},
    };
    for (const auto& tc : cases) {
        ::setenv("PATH", tc.path.c_str(), 1);
        // In the first case a/prog is passed over for its mode and b/prog for being a directory,
        // so c/prog is found. In the third nothing is left and the result is empty.
        EXPECT_EQ(LookPath("prog"), tc.want) << tc.path;
    }
    // A name with a slash is not searched for on PATH, but the result is still an absolute path.
    EXPECT_EQ(LookPath("./prog"), dir_.string() + "/prog");
    EXPECT_EQ(LookPath(c + "/prog"), c + "/prog");
    // Naming the file directly does not skip the check that it can be executed.
    EXPECT_EQ(LookPath(a + "/prog"), "");
    // The fixture deletes this directory afterwards, so the process must not stay in it.
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ContextTest, TreeDeadlinesAndCancellation) {
    Context root;
    Context far(root, 1h);
    Context near(far, 1s);
    Context further(near, 2h);
    // A child can shorten its parent's deadline but not extend it: the two hours asked for are cut
    // to the one second of near.
    EXPECT_EQ(further.Deadline(), near.Deadline());
    EXPECT_LT(*near.Deadline(), *far.Deadline());
    EXPECT_FALSE(root.Deadline());
    EXPECT_EQ(further.Err(), "");

    // Cancelling passes down through near to further but not up, so root stays usable.
    far.Cancel();
    EXPECT_TRUE(further.Done());
    EXPECT_EQ(further.Err(), "context canceled");
    EXPECT_FALSE(root.Done());
    Context late(far);  // a child of a cancelled context starts cancelled
    EXPECT_TRUE(late.Done());
}

// However a run is left, an exception included, its entry leaves the context's table and the
// child is killed and reaped: a later Cancel() finds no stale entry, no orphan runs on.
TEST(ContextTest, RunLeftByAnExceptionLeavesNothingBehind) {
    Context ctx(RootContext());
    // Declared outside the run, so the process can still be checked after the run object is gone.
    pid_t pid = -1;
    auto sleeper = [&]() -> pid_t {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Puts the child in a process group of its own, whose number is the child's pid. A signal
        // to the group then reaches the child and not this test.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        char sleep[] = "sleep", thirty[] = "30";
        char* argv[] = {sleep, thirty, nullptr};
        int rc = ::posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        // The pid on success and -1 if the spawn failed.
        return rc == 0 ? pid : -1;
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            Context::Run run(ctx, -1);
            ASSERT_TRUE(run.Start(sleeper));
            ASSERT_GT(run.Pid(), 0);
            EXPECT_EQ(ctx.RunCount(), 1u);
            throw std::runtime_error("mid-run");
        },
        std::runtime_error);
    // Unwinding has destroyed the run object, and that alone must have taken its entry out of the
    // table.
    EXPECT_EQ(ctx.RunCount(), 0u);
    ASSERT_GT(pid, 0);
    // Signal 0 still succeeds on a zombie, so a failure with ESRCH shows that the child was waited
    // for as well as killed.
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped, not a zombie
    EXPECT_EQ(errno, ESRCH);
    // The sleep would take 30 seconds, so finishing in under 10 shows that the child was killed
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ctx.Cancel();  // touches no stale entry (the sanitizer build would say)
}

}  // namespace
}  // namespace ostra::external
