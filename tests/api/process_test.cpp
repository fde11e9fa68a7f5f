// The server's child runner: what a run reports, and that a spawn step the C library refuses
// is an error rather than a child started without it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "api/internal/base/process.hpp"
#include "tests/support/files.hpp"

namespace {

std::atomic<bool> refuseOpen{false};

}  // namespace

// Stands in for the C library's own while refuseOpen is set: refuses, as it does when out of
// memory. Otherwise hands on to it.
extern "C" int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int fd,
                                                const char* path, int flags, mode_t mode) noexcept {
    using Real = int (*)(posix_spawn_file_actions_t*, int, const char*, int, mode_t);
    static Real real =
        reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "posix_spawn_file_actions_addopen"));
    if (refuseOpen) return ENOMEM;
    return real(actions, fd, path, flags, mode);
}

using namespace central;

TEST(Process, RunReportsExitOutputAndStartFailures) {
    process::Options capture;
    capture.capture = true;
    auto r = process::Run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, capture);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, "out\nerr\n");
    EXPECT_EQ(r->Describe(), "exit status 3");

    process::Options env = capture;
    env.env = {"OSTRA_PROCESS_A=1", "OSTRA_PROCESS_A=2"};
    r = process::Run({"sh", "-c", "echo $OSTRA_PROCESS_A"}, env);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->output, "2\n");
    EXPECT_TRUE(r->Success());

    process::Options limited = capture;
    limited.timeout = std::chrono::milliseconds(100);
    r = process::Run({"sleep", "5"}, limited);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Describe(), "signal: killed (time limit reached)");

    struct Case {
        std::vector<std::string> argv;
        std::string error;
    } failures[] = {
        {{"no-such-tool-anywhere"},
         "exec: \"no-such-tool-anywhere\": executable file not found in $PATH"},
        {{"/nonexistent/tool"}, "fork/exec /nonexistent/tool: no such file or directory"},
    };
    for (const auto& c : failures) {
        auto failed = process::Run(c.argv);
        ASSERT_FALSE(failed) << c.argv[0];
        EXPECT_EQ(failed.error().message(), c.error);
    }
}

TEST(Process, RefusedSpawnStepIsAnErrorAndNothingRuns) {
    ostra::test::ScratchDir dir;
    const std::string marker = (dir.path() / "ran").string();
    for (bool capture : {false, true}) {
        process::Options options;
        options.capture = capture;
        refuseOpen = true;
        auto r = process::Run({"/bin/sh", "-c", "touch " + marker}, options);
        refuseOpen = false;
        ASSERT_FALSE(r) << "capture " << capture;
        EXPECT_EQ(r.error().message(),
                  "fork/exec /bin/sh: opening /dev/null as descriptor 0: cannot allocate memory");
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The same run, nothing refused, does start.
    ASSERT_TRUE(process::Run({"/bin/sh", "-c", "touch " + marker}));
    EXPECT_TRUE(std::filesystem::exists(marker));
}
