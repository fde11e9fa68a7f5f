#pragma once
// External programs: the Tool interface and BaseTool, the common runner every tool uses.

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

// One external program.
class Tool {
public:
    virtual ~Tool() = default;
    virtual std::string BinaryName() const = 0;
    // Runs with no standard input; the result is the standard output.
    virtual Result<std::string> Execute(Context& ctx, const Args& args) = 0;
    // Runs with input on standard input (empty: end of file at once).
    virtual Result<std::string> ExecuteWithInput(Context& ctx, std::string_view input,
                                                 const Args& args) = 0;
    virtual bool IsInstalled() = 0;
    virtual std::string Name() const = 0;
    // The standard output of the first of "--version", "version", "-v" that succeeds.
    virtual Result<std::string> Version() = 0;
};

class BaseTool : public Tool {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{300};

    BaseTool(std::string name, std::string binaryName);

    std::string BinaryName() const override { return binaryName_; }
    std::string Name() const override { return name_; }
    Result<std::string> Execute(Context& ctx, const Args& args) override;
    Result<std::string> ExecuteWithInput(Context& ctx, std::string_view input,
                                         const Args& args) override;
    bool IsInstalled() override;
    Result<std::string> Version() override;

    // The general form of a run: environment overlay and working directory for the child,
    // pass-through of its output to the console.
    Result<std::string> Run(Context& ctx, const Args& args, const ExecOptions& options);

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
};

std::shared_ptr<BaseTool> NewBaseTool(std::string name, std::string binaryName);

// "[a b c]": an argument list as error texts show it.
std::string FormatArgs(const Args& args);

// A failed run's message ("executing kubectl [...]: exit status 1\nstderr: ...") reduced to
// the tool's own reason on one line: the last line of its standard error that is not one of
// its log lines ("E1221 10:00:00.000000 ..."); the message's first line when it said nothing.
std::string ToolReason(std::string_view message);

// The skeleton of the typed wrappers: a shared BaseTool, every operation forwarded to it.
class WrappedTool : public Tool {
public:
    explicit WrappedTool(std::shared_ptr<BaseTool> base) : base_(std::move(base)) {}

    std::string BinaryName() const override { return base_->BinaryName(); }
    std::string Name() const override { return base_->Name(); }
    Result<std::string> Execute(Context& ctx, const Args& args) override {
        return base_->Execute(ctx, args);
    }
    Result<std::string> ExecuteWithInput(Context& ctx, std::string_view input,
                                         const Args& args) override {
        return base_->ExecuteWithInput(ctx, input, args);
    }
    bool IsInstalled() override { return base_->IsInstalled(); }
    Result<std::string> Version() override { return base_->Version(); }
    Result<std::string> Run(Context& ctx, const Args& args, const ExecOptions& options) {
        return base_->Run(ctx, args, options);
    }
    void SetTimeout(std::chrono::nanoseconds timeout) { base_->SetTimeout(timeout); }
    void SetBinaryPath(std::string path) { base_->SetBinaryPath(std::move(path)); }
    BaseTool& Base() { return *base_; }

protected:
    std::shared_ptr<BaseTool> base_;
};

}  // namespace ostra::external
