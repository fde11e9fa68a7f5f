#pragma once
// A project home with fake tools first on PATH, and ostra run inside it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/cli/harness.hpp"
#include "tests/external/fake_tools.hpp"

namespace ostra::test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using ::testing::HasSubstr;

inline mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class AppsTest : public external::testing::FakeTools {
protected:
    void SetUp() override {
        FakeTools::SetUp();
        home_ = dir_ / "home";
        scaffold(home_);
    }

    // ostra run in the project home (or cwd) with input on standard input.
    Outcome ostra(const Args& args, const std::string& input = "",
                  const std::map<std::string, std::string>& env = {}) {
        return runOstra(args, cwd_.empty() ? home_ : cwd_, env, input);
    }

    // The argument lists of every recorded tool run, in order.
    std::vector<Args> calls() const {
        std::vector<Args> all;
        for (int i = 1; i <= runs(); ++i) all.push_back(run(i).args);
        return all;
    }

    // Runs ostra on a thread; once the file `signalWhen` appears (a fake writes its parent's
    // pid, ostra's, into it), waits `delay` and sends sig to that pid.
    Outcome ostraInterrupted(const Args& args, const std::string& signalWhen, int sig,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(50)) {
        std::thread interrupter([&] {
            for (int i = 0; i < 2000 && !fs::exists(signalWhen); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(delay);
            std::string pid = external::testing::readFile(signalWhen);
            if (!pid.empty()) ::kill(std::stoi(pid), sig);
        });
        Outcome o = ostra(args);
        interrupter.join();
        return o;
    }

    // A shell line for a fake: records ostra's pid in the file `path`, atomically.
    static std::string notePid(const fs::path& path) {
        return "echo $PPID > '" + path.string() + ".tmp'; mv '" + path.string() + ".tmp' '" +
               path.string() + "'";
    }

    fs::path home_;
    fs::path cwd_;
};

}  // namespace ostra::test
