#pragma once
// An installation and a project in a scratch directory, and ostra run inside them.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/harness.hpp"

namespace ostra::test {

namespace fs = std::filesystem;

class AppsFixture {
public:
    AppsFixture() {
        ::umask(022);
        fs::create_directories(root() / "bin");
        fs::create_directories(root() / "apps");
        scaffold(home());
    }

    fs::path root() const { return dir_.path() / "root"; }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path elsewhere() const {
        fs::create_directories(dir_.path() / "elsewhere");
        return dir_.path() / "elsewhere";
    }
    fs::path cached(const std::string& name) const {
        return home() / ".ostracloud/cache/apps" / name;
    }

    // A template under the installation's apps with the given files (path -> content).
    void addTemplate(const std::string& name,
                     const std::map<std::string, std::string>& files) const {
        fs::create_directories(root() / "apps" / name);
        for (const auto& [path, content] : files) writeFile(root() / "apps" / name / path, content);
    }

    // ostra in the project with OC_ROOT set; extra entries override (an empty value unsets).
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                std::map<std::string, std::string> env = {}, const fs::path& cwd = {}) const {
        env.try_emplace("OC_ROOT", root().string());
        return runOstra(args, cwd.empty() ? home() : cwd, env, input);
    }

private:
    ScratchDir dir_;
};

inline unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace ostra::test
