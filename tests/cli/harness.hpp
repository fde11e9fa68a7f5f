/*
 * Starts a program as a child process with its three standard streams tied to temporary files,
 * waits for it to end, and hands back its exit status and both outputs as one value. Because the
 * streams are files and not pipes, a child that prints a lot cannot block while the parent sits in
 * waitpid. errorField then takes the message out of the failure record in the captured standard
 * error, so that tests can compare plain text.
 */
#pragma once
// Runs the built ostra binary in a scratch directory and captures what it printed.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace ostra::test {

struct Outcome {
    // A finished run stores 0 to 255 for a normal exit, or 128 plus the signal number.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs ostra (the built one unless program names another copy) with args in cwd; env
// entries are set (an empty value unsets).
inline Outcome runOstra(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& input = "", const std::string& program = OSTRA_BINARY) {
    // The process id keeps parallel test processes apart and the counter keeps runs within one
    // process apart.
    static int counter = 0;
    std::string base =
        (std::filesystem::temp_directory_path() /
         ("ostra-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
            .string();
    std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
    writeFile(inPath, input);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir(cwd.c_str());
        int in = ::open(inPath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::unsetenv("OC_HOME");
        ::unsetenv("OC_ROOT");
        ::unsetenv("NO_COLOR");
        // Applied after the unsets above, so a test can still give the child its own OC_HOME.
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                ::unsetenv(k.c_str());
            } else {
                ::setenv(k.c_str(), v.c_str(), 1);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        // execv wants writable char pointers; copy owns that storage and must not grow once
        // pointers into it are taken.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    // A child killed by signal 11 gives 139; 127 also stands for a failed execv.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = readAll(outPath);
    o.err = readAll(errPath);
    std::filesystem::remove(inPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return o;
}

// The text of the error field of the failure record on standard error.
inline std::string errorField(const std::string& err) {
    auto start = err.find("{\"error\": \"");
    if (start == std::string::npos) return "";
    // Skips the 11 characters of the prefix just found.
    start += 11;
    auto end = err.find("\"}", start);
    std::string raw = err.substr(start, end - start);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char c = raw[++i];
            // Only n and t turn into control characters; another escaped character stands for
            // itself, so \" gives a plain quote.
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// A scaffolded project in dir.
inline void scaffold(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / ".ostracloud/cache");
    std::filesystem::create_directories(dir / "apps");
}

}  // namespace ostra::test
