#pragma once
// External programs: BaseTool, the common runner every tool uses.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/external/context.hpp"
#include "internal/external/runner.hpp"

namespace ostra::external {

using Args = std::vector<std::string>;

// One external program: where its executable is, how long a run may take, what its child
// gets. The one runner every tool goes through; the typed tools (kubectl, talosctl, restic)
// are BaseTools with argument lists of their own on top.
class BaseTool {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{300};

    // Version tries these argument lists in turn; the first that succeeds gives the version.
    static inline const std::vector<Args> kVersionAttempts{{"--version"}, {"version"}, {"-v"}};

    BaseTool(std::string name, std::string binaryName,
             std::vector<Args> versionAttempts = kVersionAttempts);

    std::string BinaryName() const { return binaryName_; }
    std::string Name() const { return name_; }
    // Runs with no standard input; the result is the standard output.
    Result<std::string> Execute(Context& ctx, const Args& args);
    // Runs with input on standard input (empty: end of file at once).
    Result<std::string> ExecuteWithInput(Context& ctx, std::string_view input, const Args& args);
    bool IsInstalled();
    // The standard output of the first version attempt that succeeds.
    Result<std::string> Version();

    // The general form of a run: environment overlay and working directory for the child,
    // pass-through of its output to the console.
    Result<std::string> Run(Context& ctx, const Args& args, const ExecOptions& options);
    // The same run's whole outcome, for the callers to whom some non-zero exit statuses are
    // answers rather than failures; fails only when the tool is not installed.
    Result<RunOutcome> RunForOutcome(Context& ctx, const Args& args, const ExecOptions& options);
    // A failed outcome of args as an error: "executing <name> [args]: <how>\nstderr: ...".
    Error RunError(const Args& args, const RunOutcome& outcome) const;

    void SetTimeout(std::chrono::nanoseconds timeout) { timeout_ = timeout; }
    // Variables every run of this tool gives its child, beneath each run's own overlay.
    void SetChildEnv(std::vector<std::pair<std::string, std::string>> env) {
        childEnv_ = std::move(env);
    }
    // From then on the tool counts as installed; the path is not examined.
    void SetBinaryPath(std::string path) { binaryPath_ = std::move(path); }
    const std::string& BinaryPath() const { return binaryPath_; }
    std::chrono::nanoseconds Timeout() const { return timeout_; }

private:
    std::string name_;
    std::string binaryName_;
    std::string binaryPath_;
    std::chrono::nanoseconds timeout_ = kDefaultTimeout;
    std::vector<std::pair<std::string, std::string>> childEnv_;
    std::vector<Args> versionAttempts_;
};

// Any external program, as the tool registry holds it.
using Tool = BaseTool;

std::shared_ptr<BaseTool> NewBaseTool(std::string name, std::string binaryName);

// "[a b c]": an argument list as error texts show it.
std::string FormatArgs(const Args& args);

// A failed run's message ("executing kubectl [...]: exit status 1\nstderr: ...") reduced to
// the tool's own reason on one line: the last line of its standard error that is not one of
// its log lines ("E1221 10:00:00.000000 ..."); the message's first line when it said nothing.
std::string ToolReason(std::string_view message);

}  // namespace ostra::external
