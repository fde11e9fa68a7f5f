// ostra app doctor

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <utility>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/apps/name.hpp"
#include "internal/base/text.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/fields.hpp"
#include "internal/strconv/quote.hpp"

namespace ostra::cmd {
namespace {

using fsutil::JoinPath;

// Runs an application's diagnostic Job in the cluster and shows its logs. The kustomization in the
// application's doctor directory is rendered first to learn the Job's name and namespace, then
// applied, watched and finally deleted. Without a usable doctor directory the command lists the
// applications that have one and fails. Once anything may have been applied, runAppDoctor keeps
// the result aside until cleanUp has run, so the steps between must report errors by returning
// them.
struct DoctorOptions {
    bool keep = false;
    bool follow = false;
    int timeout = 120;  // seconds
};

// Builds the rule by appending strings, since the character takes three bytes in UTF-8 and does
// not fit a char; 64 of them make 192 bytes.
std::string separator() {
    std::string line;
    for (int i = 0; i < 64; ++i) line += "\u2500";
    return line;
}

// Lists the applications with diagnostics, then ends the command with reason.
Result<void> listAvailableDoctors(const std::string& appsDir, const std::string& reason) {
    output::Info("Available doctors:");
    auto names = fsutil::ReadDirNames(appsDir);
    if (!names) return failWrap(names.error(), "failed to read apps directory");
    bool any = false;
    for (const auto& name : *names) {
        struct stat st {};
        std::string dir = JoinPath(appsDir, name);
        // lstat does not follow links, so a symbolic link to a directory is left out, as are plain
        // files. An entry that cannot be examined is skipped and does not end the listing.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::stat(JoinPath(dir, "doctor").c_str(), &st) != 0) continue;
        output::Info("  - " + name);
        any = true;
    }
    if (!any) output::Info("  (none found)");
    // Fails even when the list was printed: the callers come here only when there is nothing to
    // run, and the exit status must say so.
    return fail(reason);
}

// A Kubernetes object name (an RFC 1123 subdomain; a label when dots are not allowed). The
// words come from the application's files and end up in kubectl's argument lists, where
// anything else, "--all" say, would change what the command does.
bool isObjectName(std::string_view s, bool dotsAllowed) {
    // The test for empty must stay first, because front() and back() below are undefined on an
    // empty view.
    if (s.empty() || s.size() > (dotsAllowed ? 253u : 63u)) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The first character decides the dangerous case: "--all" is turned down here by its leading
    // dash, while "db-check" passes because its dash is inside.
    if (!alnum(s.front()) || !alnum(s.back())) return false;
    for (char c : s)
        if (!alnum(c) && c != '-' && !(dotsAllowed && c == '.')) return false;
    return true;
}

// Plain substring tests on the kustomize output, no YAML parsing: the namespace from the
// first "namespace:" line, the Job's name from the first "name:" line after "kind: Job".
Result<std::pair<std::string, std::string>> extractJobInfo(external::Context& ctx,
                                                           external::KubectlTool& kubectl,
                                                           const std::string& doctorDir) {
    auto rendered = kubectl.Kustomize(ctx, doctorDir);
    if (!rendered) return failWrap(rendered.error(), "failed to run kubectl kustomize");
    std::string namespace_, job;
    bool inJob = false;
    // The loop works on views into the rendered text, so rendered must outlive it; the words worth
    // keeping are copied into strings.
    std::string_view text = *rendered;
    for (;;) {
        size_t nl = text.find('\n');
        // On a last line without a line break nl is npos and substr takes all that is left, so
        // that line is still examined before the loop ends.
        std::string_view line = text.substr(0, nl);
        // For "  namespace: postgres" the fields are "namespace:" and "postgres", and the second
        // is kept. A line with no value leaves namespace_ empty, so a later one can still fill it.
        if (namespace_.empty() && line.find("namespace:") != std::string_view::npos) {
            if (auto words = strconv::Fields(line); words.size() >= 2) namespace_ = words[1];
        }
        // Given the lines "kind: Job", "metadata:" and "  name: pg-doctor", the first sets inJob,
        // the second matches nothing and the third gives pg-doctor. A "name:" ahead of the kind
        // line is passed over, so the result depends on kind being printed before metadata.
        if (line.find("kind: Job") != std::string_view::npos) {
            inJob = true;
        } else if (inJob && job.empty() && line.find("name:") != std::string_view::npos) {
            if (auto words = strconv::Fields(line); words.size() >= 2) job = words[1];
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (job.empty()) return fail("could not find job name in kustomization");
    // Kubernetes puts objects that name no namespace into the current one, normally default; the
    // later calls need it spelled out.
    if (namespace_.empty()) namespace_ = "default";
    // Both words are checked before they are returned, so callers can hand them to kubectl as they
    // are. Dots are allowed in the Job's name but not in a namespace.
    if (!isObjectName(job, true))
        return fail("invalid job name " + strconv::Quote(job) + " in kustomization");
    if (!isObjectName(namespace_, false))
        return fail("invalid namespace " + strconv::Quote(namespace_) + " in kustomization");
    return std::pair{namespace_, job};
}

// Sleeps, but no longer than until ctx is done.
void pause(external::Context& ctx, std::chrono::seconds length) {
    // The deadline is fixed once on the steady clock, so neither a changed system time nor
    // repeated interrupts can stretch the pause.
    auto end = std::chrono::steady_clock::now() + length;
    while (!ctx.Done()) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // Splits the rest into whole seconds and nanoseconds: 2.5 seconds left become 2 and
        // 500000000. After an early wake-up the loop tests ctx again and sleeps only for what
        // remains.
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        ::nanosleep(&ts, nullptr);  // an interrupt ends it early
    }
}

// What one run works on, filled in completely by runAppDoctor before the cluster is changed.
struct diagnosis {
    std::string name, doctorDir, namespace_, job;
};

// Leaves the clean-up to its caller, whichever way it returns. After the apply, ctx is tested
// behind each pause, wait and log call and ahead of that call's result, so Ctrl+C ends as
// "interrupted" and not as a timeout or missing logs.
Result<void> runDiagnostics(external::Context& ctx, external::KubectlTool& kubectl,
                            const diagnosis& d, const DoctorOptions& o) {
    auto interrupted = [] { return fail("interrupted"); };
    // The Job of an earlier run, if any, would keep this run from starting.
    (void)kubectl.DeleteJob(ctx, d.job, d.namespace_);
    if (ctx.Done()) return interrupted();
    output::Info("Deploying diagnostic resources...");
    if (auto applied = kubectl.ApplyKustomization(ctx, d.doctorDir); !applied)
        return failWrap(applied.error(), "failed to apply diagnostic resources");
    output::Info("Monitoring job: " + d.job + " (namespace: " + d.namespace_ + ")");

    if (o.follow) {
        output::Info("Following logs in real-time (Ctrl+C to stop)...");
        output::Info(separator());
        // Gives the Job's pod a moment to start, since there are no logs to follow before its
        // container runs.
        pause(ctx, std::chrono::seconds(5));
        if (ctx.Done()) return interrupted();
        (void)kubectl.FollowJobLogs(ctx, d.job, d.namespace_);
        if (ctx.Done()) return interrupted();
    } else {
        output::Info("Waiting for diagnostics to complete (timeout: " + std::to_string(o.timeout) +
                     "s)...");
        // kubectl takes the limit as a duration with a unit, so 120 is passed as "120s".
        auto waited = kubectl.WaitForJob(ctx, d.job, d.namespace_, std::to_string(o.timeout) + "s");
        if (ctx.Done()) return interrupted();
        if (!waited) {
            output::Warning("Job did not complete within " + std::to_string(o.timeout) +
                            " seconds");
            output::Info("Showing current logs:");
            output::Info(separator());
            auto current = kubectl.JobLogs(ctx, d.job, d.namespace_);
            if (ctx.Done()) return interrupted();
            // The text was written by a program in the pod, so its control characters are replaced
            // before it reaches the operator's terminal.
            if (current)
                output::Print(base::ReplaceControls(*current, base::Layout::Keep) + "\n");
            else
                output::Info("Could not retrieve logs");
            // Showing partial logs does not turn this into a success; the error travels up through
            // the clean-up to the exit status.
            return fail("diagnostic job did not complete within timeout");
        }
        output::Success("Diagnostics completed successfully!");
        output::Info("Results:");
        output::Info(separator());
        auto results = kubectl.JobLogs(ctx, d.job, d.namespace_);
        if (ctx.Done()) return interrupted();
        if (results) output::Print(base::ReplaceControls(*results, base::Layout::Keep) + "\n");
    }
    output::Info(separator());
    output::Success("Diagnostics for " + d.name + " completed!");
    return {};
}

// Returns nothing on purpose of its callers' result: a clean-up that fails only prints a note and
// cannot hide how the diagnostics ended.
void cleanUp(external::KubectlTool& kubectl, const std::string& doctorDir, bool keep) {
    if (keep) {
        output::Info("Keeping diagnostic resources (--keep flag specified)");
        output::Info("   To manually cleanup later: kubectl delete -k " + doctorDir);
        return;
    }
    output::Info("Cleaning up diagnostic resources...");
    // A context of its own: the command's may have been cancelled by the interrupt that
    // brought us here.
    external::Context own;
    if (!kubectl.DeleteKustomization(own, doctorDir)) output::Info("   (No resources to clean up)");
}

Result<void> runAppDoctor(const DoctorOptions& o, const std::vector<std::string>& args) {
    // The name is optional, but once given it becomes part of a path, so it is checked before any
    // path is built.
    if (!args.empty()) OSTRA_CHECK(apps::ValidateAppName(args[0]));
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    if (auto ok = tools->CheckTools(ctx, {"kubectl"}); !ok)
        return failWrap(ok.error(), "required tools not available");
    if (args.empty()) return listAvailableDoctors(env.AppsDir(), "app name required");

    diagnosis d;
    d.name = args[0];
    d.doctorDir = JoinPath(JoinPath(env.AppsDir(), d.name), "doctor");
    if (app::pathMissing(d.doctorDir)) {
        output::Error("Doctor directory not found: " + d.doctorDir);
        output::Info("");
        return listAvailableDoctors(env.AppsDir(), "app '" + d.name + "' has no doctor directory");
    }
    // A doctor directory without this file gets its own message, since the application does have
    // diagnostics and a list of others would not help.
    if (app::pathMissing(JoinPath(d.doctorDir, "kustomization.yaml")))
        return fail("kustomization.yaml not found in " + d.doctorDir);

    output::Header("Running diagnostics for: " + d.name);
    output::Info("Doctor directory: " + d.doctorDir);
    output::Info("");
    auto& kubectl = tools->Kubectl();
    // Only renders, so an unusable kustomization ends the command while there is still nothing in
    // the cluster to clean up.
    auto job = extractJobInfo(ctx, kubectl, d.doctorDir);
    if (!job) return failWrap(job.error(), "failed to extract job information");
    d.namespace_ = job->first;
    d.job = job->second;

    // From here on the cluster holds what this run applied: an interrupt waits for the
    // clean-up, which runs on every way out.
    external::DeferInterrupts deferred;
    // Kept in a variable so that cleanUp runs on failure too. Returning early here, as OSTRA_CHECK
    // does elsewhere, would leave the applied resources in the cluster.
    auto result = runDiagnostics(ctx, kubectl, d, o);
    cleanUp(kubectl, d.doctorDir, o.keep);
    return result;
}

}  // namespace

CommandPtr newDoctorCommand() {
    auto cmd = makeCommand(
        "doctor [name]", "Check application health",
        "Run diagnostic tests for an application.\n\n"
        "This command runs diagnostic tests for applications that have a doctor/ directory\n"
        "with a kustomization.yaml file. The tests run as Kubernetes jobs and provide\n"
        "detailed health and connectivity information.\n\n"
        "Arguments:\n"
        "  name                   Name of the app to diagnose (must have apps/name/doctor/ directory)\n\n"
        "Options:\n"
        "  --keep                 Keep diagnostic resources after completion (don't auto-cleanup)\n"
        "  --follow               Follow logs in real-time instead of waiting for completion\n"
        "  --timeout SECONDS      Timeout for job completion (default: 120 seconds)\n\n"
        "Examples:\n"
        "  ostra app doctor postgres\n"
        "  ostra app doctor postgres --follow\n"
        "  ostra app doctor postgres --keep --timeout 300",
        cli::ArgRule::AtMost(1));
    auto& o = bindOptions<DoctorOptions>(*cmd, runAppDoctor);
    cmd->Flags().BoolVar(&o.keep, "keep", 0, false,
                         "keep diagnostic resources after completion (don't auto-cleanup)");
    cmd->Flags().BoolVar(&o.follow, "follow", 0, false,
                         "follow logs in real-time instead of waiting for completion");
    // The default of 120 also stands in DoctorOptions and in the help text above; the three have
    // to change together.
    cmd->Flags().IntVar(&o.timeout, "timeout", 0, 120, "timeout for job completion in seconds");
    // Diagnosing means really running a Job, and runDiagnostics has no path that would only
    // pretend to, so a global dry run is refused.
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd
