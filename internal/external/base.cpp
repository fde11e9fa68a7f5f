/*
 * Finds an external program, runs it under a time limit and turns its outcome into output or an
 * error. Execute and ExecuteWithInput go through Run, which calls RunForOutcome and makes an error
 * of any outcome that carries a failure text. RunForOutcome settles the path, limit and
 * environment before handing over to RunProcess. ToolReason takes apart the message that RunError
 * puts together, so the "stderr: " marker has to stay the same in both.
 */
#include "internal/external/base.hpp"

namespace ostra::external {

BaseTool::BaseTool(std::string name, std::string binaryName, std::vector<Args> versionAttempts)
    : name_(std::move(name)),
      binaryName_(std::move(binaryName)),
      versionAttempts_(std::move(versionAttempts)) {}

std::shared_ptr<BaseTool> NewBaseTool(std::string name, std::string binaryName) {
    return std::make_shared<BaseTool>(std::move(name), std::move(binaryName));
}

std::string FormatArgs(const Args& args) {
    std::string text = "[";
    // Arguments are not quoted: {"a b"} and {"a", "b"} both give "[a b]", so the text is for
    // reading and not for running again.
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text += ' ';
        text += args[i];
    }
    return text + "]";
}

namespace {

std::string trimmedLine(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return std::string(text);
}

// klog's line header: severity letter, then the month and day.
bool isLogLine(std::string_view line) {
    // The tests below read six characters, hence the minimum length. "E1221 10:00" passes; "Error:
    // x" starts with a severity letter but stops at the "r", which is no digit.
    if (line.size() < 6 || std::string_view("IWEF").find(line[0]) == std::string_view::npos)
        return false;
    for (char c : line.substr(1, 4))
        if (c < '0' || c > '9') return false;
    return line[5] == ' ';
}

}  // namespace

std::string ToolReason(std::string_view message) {
    constexpr std::string_view marker = "\nstderr: ";
    size_t at = message.find(marker);
    if (at == std::string_view::npos) return trimmedLine(message);
    std::string reason, lastLogLine;
    for (std::string_view err = message.substr(at + marker.size()); !err.empty();) {
        size_t nl = err.find('\n');
        std::string line = trimmedLine(err);
        err.remove_prefix(nl == std::string_view::npos ? err.size() : nl + 1);
        // Later lines overwrite earlier ones of their own sort and blank lines overwrite nothing.
        // From "error: no route", "E1221 retrying" and an empty line, reason ends as "error: no
        // route" and lastLogLine as "E1221 retrying". When there are log lines only, the last of
        // them is the answer.
        if (!line.empty()) (isLogLine(line) ? lastLogLine : reason) = std::move(line);
    }
    if (!reason.empty()) return reason;
    if (!lastLogLine.empty()) return lastLogLine;
    return trimmedLine(message);
}

bool BaseTool::IsInstalled() {
    // Only a path that was found is kept; after a failed lookup it is still empty, so the next
    // call searches again.
    if (!binaryPath_.empty()) return true;
    // Resolved once per tool object.
    binaryPath_ = LookPath(binaryName_);
    return !binaryPath_.empty();
}

Result<std::string> BaseTool::Execute(Context& ctx, const Args& args) { return Run(ctx, args, {}); }

Result<std::string> BaseTool::ExecuteWithInput(Context& ctx, std::string_view input,
                                               const Args& args) {
    ExecOptions options;
    options.input = input;
    return Run(ctx, args, options);
}

Result<RunOutcome> BaseTool::RunForOutcome(Context& ctx, const Args& args,
                                           const ExecOptions& options) {
    // This call also fills binaryPath_, which RunProcess is given below.
    if (!IsInstalled()) return fail("tool " + name_ + " not installed");
    // A limit too far away to add to the clock without overflow is no limit.
    std::optional<Context::Clock::time_point> limit;
    // A hundred years is about 3.2e18 nanoseconds, roughly a third of what a signed 64-bit count
    // holds, which leaves room for the clock's own value.
    if (timeout_ < std::chrono::hours(24 * 365 * 100))
        limit =
            Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(timeout_);
    if (childEnv_.empty()) return RunProcess(ctx, limit, binaryPath_, args, options);
    ExecOptions merged = options;
    merged.env = childEnv_;
    // The run's own variables follow the tool's, so that they lie on top where both give the same
    // name.
    merged.env.insert(merged.env.end(), options.env.begin(), options.env.end());
    return RunProcess(ctx, limit, binaryPath_, args, merged);
}

Error BaseTool::RunError(const Args& args, const RunOutcome& outcome) const {
    return Error("executing " + name_ + " " + FormatArgs(args) + ": " + outcome.failure +
                 "\nstderr: " + outcome.err);
}

Result<std::string> BaseTool::Run(Context& ctx, const Args& args, const ExecOptions& options) {
    auto outcome = RunForOutcome(ctx, args, options);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // A program that ran and failed still arrives as a value; its failure text is what marks it.
    if (!outcome->failure.empty()) return std::unexpected(RunError(args, *outcome));
    return std::move(outcome->out);
}

Result<std::string> BaseTool::Version() {
    if (!IsInstalled()) return fail("tool " + name_ + " not installed");
    // One budget for all the attempts, apart from the caller's context; a child of the
    // root all the same, so an interrupt still ends the attempt.
    Context ctx(RootContext(), std::chrono::seconds(30));
    // Starts as an error so that an empty attempt list still has something to report. Each attempt
    // replaces it, so when all fail only the last one's error is returned.
    Result<std::string> last = fail("no version arguments");
    for (const Args& args : versionAttempts_) {
        last = Execute(ctx, args);
        if (last) return last;
    }
    return failWrap(last.error(), "getting version");
}

}  // namespace ostra::external
