// Colour rules, checked on a real terminal (util-linux `script` gives the program a pty).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/cli/harness.hpp"

namespace ostra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Everything the program wrote to its terminal, with the terminal's \r\n turned back into \n.
std::string onTerminal(const std::string& command, const std::string& env = "") {
    ScratchDir dir;
    // The command sits inside single quotes for script -c, so it must not contain one itself. env
    // goes in front of script and is either plain assignments or a call of the env tool; the
    // program inherits the result. The typescript goes to /dev/null, and the terminal output is
    // read from the pipe.
    std::string line = "cd " + dir.path().string() + " && " + env + " script -qec '" +
                       std::string(OSTRA_BINARY) + " " + command + "' /dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    std::string clean;
    // Only a \r directly before \n is dropped: "a\r\nb" becomes "a\nb", while a lone \r stays.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        clean += out[i];
    }
    return clean;
}

TEST(Color, OnATerminal) {
    // NO_COLOR is removed in case the environment running the tests sets it, which would turn the
    // colours off.
    std::string out = onTerminal("version", "env -u NO_COLOR TERM=xterm");
    EXPECT_THAT(out, HasSubstr("\n\x1b[34;1m=== Ostra CLI Version Information ===\x1b[0;22m\n\n"));
    EXPECT_THAT(out, HasSubstr("\x1b[34mINFO:\x1b[0m Build Date: development\n"));
    std::string failure = onTerminal("foo", "env -u NO_COLOR TERM=xterm");
    EXPECT_THAT(failure, HasSubstr("\x1b[31mERROR:\x1b[0m Command execution failed\n"));
}

TEST(Color, SwitchedOff) {
    // Each setting must be enough alone, so the second entry removes NO_COLOR and leaves only the
    // dumb terminal.
    for (const char* env : {"NO_COLOR=1 TERM=xterm", "env -u NO_COLOR TERM=dumb"}) {
        std::string out = onTerminal("version", env);
        EXPECT_THAT(out, HasSubstr("\n=== Ostra CLI Version Information ===\n\nINFO: ")) << env;
        EXPECT_THAT(out, Not(HasSubstr("\x1b["))) << env;
    }
    std::string flag = onTerminal("--no-color version", "env -u NO_COLOR TERM=xterm");
    EXPECT_THAT(flag, Not(HasSubstr("\x1b[")));
    // Piped output is plain.
    ScratchDir dir;
    EXPECT_THAT(runOstra({"version"}, dir.path(), {{"TERM", "xterm"}}).out,
                Not(HasSubstr("\x1b[")));
}

}  // namespace
}  // namespace ostra::test
