/*
 * Lets a test replace a command line tool with a shell script and look afterwards at how it was
 * called. The fixture makes a temporary directory and puts its script directory first on PATH;
 * each script writes numbered record files, which are read back into a Recorded. Scripts of one
 * test share a single run counter, so runs are numbered across tools in the order they happened. A
 * derived SetUp must call the base one before it creates fakes, and TearDown restores PATH and
 * deletes the directory.
 */
#pragma once
// Fake executables for the tool tests: shell scripts in a temporary directory put first on
// PATH. Each run records its arguments, standard input, working directory and environment,
// then does what the test scripted.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostra::external::testing {

// A file that cannot be opened reads as empty text, which runs() relies on before the first run.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644) {
    // The unnamed stream is closed at the end of this statement, so the text is complete before
    // the mode changes and before anyone executes the file.
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

struct Recorded {
    std::vector<std::string> args;
    std::string input;
    std::string cwd;
    std::string env;  // "NAME=value" lines
};

class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char tmpl[] = "/tmp/ostra-ext-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        bin_ = dir_ / "bin";
        rec_ = dir_ / "rec";
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(rec_);
        const char* path = ::getenv("PATH");
        oldPath_ = path ? path : "";
        ::setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    // A fake called name; body runs after the recording, with $n the run's number (1, 2, ...).
    void fake(const std::string& name, const std::string& body = "") {
        std::string r = rec_.string();
        // The environment is saved before the script sets its own PATH, so the record shows what
        // the caller passed. The fixed PATH then lets cat and mv be found even when the test has
        // narrowed its own.
        std::string script =
            "#!/bin/sh\n"
            "r='" +
            r +
            "'\n"
            "/usr/bin/env > \"$r/env.tmp\"\n"
            "PATH=/usr/bin:/bin\n"
            "n=$(cat \"$r/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$r/count\"\n"
            "mv \"$r/env.tmp\" \"$r/env.$n\"\n"
            "printf '%s\\0' \"$@\" > \"$r/args.$n\"\n"
            "cat > \"$r/stdin.$n\"\n"
            "pwd > \"$r/cwd.$n\"\n" +
            body + "\n";
        writeFile(bin_ / name, script, 0755);
    }

    int runs() const {
        std::string c = readFile(rec_ / "count");
        return c.empty() ? 0 : std::stoi(c);
    }

    Recorded run(int n) const {
        Recorded r;
        std::string raw = readFile(rec_ / ("args." + std::to_string(n)));
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Arguments end in a NUL byte, so spaces, newlines and empty ones survive: "a b" and
            // "" are stored as "a b\0\0" and come back as two.
            if (raw[i] == '\0') {
                r.args.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        }
        r.input = readFile(rec_ / ("stdin." + std::to_string(n)));
        r.cwd = readFile(rec_ / ("cwd." + std::to_string(n)));
        // Drops the newline pwd adds, so that cwd compares directly with a path.
        if (!r.cwd.empty() && r.cwd.back() == '\n') r.cwd.pop_back();
        r.env = readFile(rec_ / ("env." + std::to_string(n)));
        return r;
    }

    std::filesystem::path dir_, bin_, rec_;
    std::string oldPath_;
};

}  // namespace ostra::external::testing
