#pragma once
// A scratch project with fake talosctl and kubectl first on PATH, and ostra run inside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/harness.hpp"
#include "tests/external/fake_tools.hpp"

namespace ostra::test {

namespace fs = std::filesystem;
using external::testing::readFile;

class ProjectTest : public external::testing::FakeTools {
protected:
    void SetUp() override {
        FakeTools::SetUp();
        // Only the fakes and bash: tools installed on this machine must not stand in.
        fs::path sys = dir_ / "sys";
        fs::create_directories(sys);
        fs::create_symlink("/bin/bash", sys / "bash");
        ::setenv("PATH", (bin_.string() + ":" + sys.string()).c_str(), 1);
        home_ = dir_ / "project";
        root_ = dir_ / "root";
        scaffold(home_);
        fs::create_directories(root_ / "bin");
        writeFile(home_ / "secrets.yaml", "{}\n");
    }

    void config(const std::string& yaml) { writeFile(home_ / "config.yaml", yaml); }

    Outcome ostra(const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
        env.emplace("OC_ROOT", root_.string());
        return runOstra(args, home_, env);
    }

    // Hides a fake from PATH, so the tool counts as not installed.
    void removeFake(const std::string& name) { fs::remove(bin_ / name); }

    // What every recorded run got as arguments, in run order.
    std::vector<std::vector<std::string>> allArgs() const {
        std::vector<std::vector<std::string>> all;
        for (int i = 1; i <= runs(); ++i) all.push_back(run(i).args);
        return all;
    }

    fs::path home_, root_;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of text in order, checked to appear in that order (other lines may come between).
inline ::testing::AssertionResult inOrder(const std::string& text,
                                          const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "missing (in order): \"" << line << "\"\n--- in ---\n"
                   << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ostra::test
