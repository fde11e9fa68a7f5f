// ostra against documents that once hung it or ran it out of memory, and against kill -9
// in the middle of a write.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostra::test::readAll;
using ostra::test::writeFile;

namespace {

// A status of -1 can't be mistaken for an exit code or a signal, so a test that expects 1 also
// fails when the run hung.
struct Outcome {
    int status = -1;  // 128 + signal when killed; -1 when it had to be stopped
    std::string err;
};

// The defaults suit a run that should end quickly: empty input, no memory limit and ten seconds
// before run gives up on it.
struct Options {
    std::string input = "/dev/null";  // standard input
    rlim_t memory = 0;                // address-space limit, 0 for none
    std::chrono::milliseconds limit = 10s;
};

// start runs ostra in home's project with standard output discarded.
pid_t start(const std::vector<std::string>& args, const fs::path& home, const Options& o,
            const std::string& errPath) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir(home.c_str());
        ::dup2(::open(o.input.c_str(), O_RDONLY), 0);
        ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        // The limit is set in the child, so the test process keeps its own, and it survives execv.
        // Zero leaves the inherited limit alone.
        if (o.memory) {
            rlimit lim{o.memory, o.memory};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        ::setenv("OC_HOME", home.c_str(), 1);
        ::unsetenv("OC_ROOT");
        // execv wants mutable char pointers and args is const, so argv points into this copy,
        // which must stay alive and unchanged until the call.
        std::vector<std::string> copy = args;
        std::vector<char*> argv{const_cast<char*>(OSTRA_BINARY)};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(OSTRA_BINARY, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls the child instead of blocking on it, so that a hung ostra fails one test and not the whole
// suite. Standard error goes to a file beside home, not in it, which keeps the project directory
// free of files ostra didn't make; each start truncates that file.
Outcome run(const std::vector<std::string>& args, const fs::path& home, const Options& o = {}) {
    std::string errPath = (home.parent_path() / "stderr").string();
    pid_t pid = start(args, home, o, errPath);
    Outcome out;
    auto deadline = std::chrono::steady_clock::now() + o.limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // out.status is left at -1 here, although status now holds the SIGKILL; that is how a
            // caller tells a timeout from a crash.
            out.err = readAll(errPath);
            return out;
        }
        std::this_thread::sleep_for(5ms);
    }
    // An exit code passes through, 127 meaning that execv failed; a child killed by signal 9 gives
    // 128 + 9 = 137.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    out.err = readAll(errPath);
    return out;
}

// For base "config.yaml" this matches names that begin with ".config.yaml.tmp-", whatever follows.
std::vector<std::string> temporaries(const fs::path& dir, const std::string& base) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("." + base + ".tmp-")) found.push_back(name);
    }
    return found;
}

// home is built from scratch, so scratch has to be declared first. The extra level "p" gives the
// tests a parent directory for the stderr file.
struct Project {
    ostra::test::ScratchDir scratch;
    fs::path home = scratch.path() / "p";
    Project() {
        fs::create_directories(home / ".ostracloud");
        writeFile(home / "config.yaml", "cluster:\n    name: c\n");
        writeFile(home / "secrets.yaml", "token: t\n");
    }
};

}  // namespace

TEST(HostileCLI, SpecialFilesAsDocumentsAreRefused) {
    // A FIFO with no writer hung every read; a link to /dev/zero was read until memory ran
    // out. Each is refused at once, naming the file.
    struct Case {
        const char* document;
        const char* kind;
        std::vector<std::string> args;
    } cases[] = {
        {"config.yaml", "fifo", {"config", "get", "cluster.name"}},
        {"config.yaml", "fifo", {"config", "set", "cluster.name", "d"}},
        {"config.yaml", "fifo", {"template", "compile"}},
        {"secrets.yaml", "fifo", {"secret", "get", "token"}},
        {"config.yaml", "zero", {"config", "get", "cluster.name"}},
        {"config.yaml", "zero", {"config", "set", "cluster.name", "d"}},
        {"secrets.yaml", "zero", {"secret", "set", "token", "u"}},
        {"secrets.yaml", "zero", {"template", "compile"}},
        {"config.yaml", "directory", {"config", "get", "cluster.name"}},
    };
    for (auto& c : cases) {
        // A new project for each case, so a document replaced in one can't affect the next.
        Project p;
        fs::path doc = p.home / c.document;
        // mkfifo, the symbolic link and the directory all need the name to be free, and the
        // Project constructor has just written a regular file there.
        fs::remove(doc);
        std::string kind = c.kind;
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(doc.c_str(), 0600), 0);
        }
        if (kind == "zero") fs::create_symlink("/dev/zero", doc);
        if (kind == "directory") fs::create_directory(doc);
        Options o;
#ifndef OSTRA_SANITIZED
        o.memory = rlim_t{1} << 30;  // sanitizers reserve more address space than this
#endif
        auto r = run(c.args, p.home, o);
        std::string what =
            std::string(c.document) + " as " + kind + ", " + c.args[0] + " " + c.args[1];
        // Exactly 1 is an orderly refusal: a read that blocks on the FIFO would give -1 after the
        // time limit, and death by a signal 128 or more.
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_NE(r.err.find("read " + doc.string() + ": "), std::string::npos) << what << "\n"
                                                                                << r.err;
    }
}

TEST(HostileCLI, OversizedInputIsRefusedWithoutReadingIt) {
    Project p;
    fs::path doc = p.home / "config.yaml";
    // 64 << 20 is 67108864 bytes, so the file is a single byte over the limit.
    fs::resize_file(doc, (size_t{64} << 20) + 1);  // sparse: a read of it all would take a while
    auto r = run({"config", "get", "cluster.name"}, p.home);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("read " + doc.string() + ": file too large (the limit is 64 MiB)"),
              std::string::npos)
        << r.err;
    // Standard input is bounded the same way.
    writeFile(doc, "a: 1\n");
    Options o;
    // This device never reaches end of file and reports no useful size, so the limit has to be
    // applied while reading.
    o.input = "/dev/zero";
#ifndef OSTRA_SANITIZED
    o.memory = rlim_t{1} << 30;
#endif
    r = run({"template", "compile"}, p.home, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("read /dev/stdin: file too large"), std::string::npos) << r.err;
}

TEST(HostileCLI, KilledWritesLeaveNoTemporaryFilesBehind) {
    struct Case {
        const char* group;
        const char* document;
        const char* stored;  // how "after 1" reads in the file: a secret is text
    } cases[] = {{"config", "config.yaml", "after: 1\n"},
                 {"secret", "secrets.yaml", "after: \"1\"\n"}};
    for (auto& c : cases) {
        Project p;
        // An 8 MiB value makes each rewrite long enough for the polling below to see its temporary
        // file.
        std::string before = "big: " + std::string(8 << 20, 'x') + "\n";
        writeFile(p.home / c.document, before);
        // kill -9 as soon as the rewrite's temporary file exists, until one is left behind.
        for (int attempt = 0; attempt < 20 && temporaries(p.home, c.document).empty(); ++attempt) {
            std::string errPath = (p.home.parent_path() / "stderr").string();
            // start is used directly because run would only return after the write had ended.
            pid_t pid = start({c.group, "set", "k", std::to_string(attempt)}, p.home, {}, errPath);
            int status = 0;
            // There is no sleep in this loop, since a pause could miss the short life of the
            // temporary file. If the write completes just before the kill, nothing is left behind
            // and the outer loop tries again, up to 20 times.
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (!temporaries(p.home, c.document).empty()) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
            }
            writeFile(p.home / c.document, before);  // a run that finished changed it
        }
        auto stale = temporaries(p.home, c.document);
        // Without a leftover the checks below would pass and prove nothing, so the test stops
        // here.
        ASSERT_FALSE(stale.empty()) << c.document << ": no write was caught midway";

        // An ordinary write of another key must succeed despite the leftover and remove it, along
        // with its own temporary file.
        auto r = run({c.group, "set", "after", "1"}, p.home);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(temporaries(p.home, c.document).empty()) << c.document;
        EXPECT_NE(readAll((p.home / c.document).string()).find(c.stored), std::string::npos);
    }
}
