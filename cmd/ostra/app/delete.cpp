// ostra app delete

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/apps/name.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"
#include "internal/strconv/quote.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::cmd {
namespace {

bool deleteForce = false;
bool deleteDryRun = false;

// A longer answer is no "yes" either; the rest of its line is read and dropped.
constexpr size_t kAnswerKept = 256;

// One line of standard input, read byte by byte so nothing after it is consumed. End of
// input before the line break is an error, as is a failed read.
Result<std::string> readLine() {
    std::string line;
    for (;;) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(fsutil::PathError("read", "/dev/stdin", errno));
        if (n == 0) return fail("EOF");
        if (c == '\n') return line;
        if (line.size() < kAnswerKept) line += c;
    }
}

// Lower case, trimmed of white space at both ends.
std::string normalizeAnswer(std::string_view text) {
    auto spaceAt = [&](size_t i, size_t* width) {
        strconv::Rune r = strconv::DecodeRune(text.substr(i));
        *width = r.width;
        return strconv::IsSpace(r.rune);
    };
    size_t begin = 0, width = 0;
    while (begin < text.size() && spaceAt(begin, &width)) begin += width;
    size_t end = begin;
    for (size_t i = begin; i < text.size(); i += width) {
        if (!spaceAt(i, &width)) end = i + width;
    }
    std::string out(text.substr(begin, end - begin));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True to go on.
Result<bool> confirmDeletion(const std::string& name) {
    output::Warning("This will delete all resources for app '" + name + "'");
    output::Info("This includes:");
    output::Info("  - Kubernetes deployments, services, secrets, and other resources");
    output::Info("  - App namespace (if empty after deletion)");
    output::Info("  - Local configuration files in apps/" + name + "/");
    output::Info("");
    output::Printf("Are you sure you want to delete app '%s'? (y/N): ", name.c_str());
    std::fflush(stdout);
    auto line = readLine();
    if (!line) return failWrap(line.error(), "failed to read confirmation");
    std::string answer = normalizeAnswer(*line);
    return answer == "y" || answer == "yes";
}

Result<void> runAppDelete(cli::Command&, const std::vector<std::string>& args) {
    const std::string& name = args[0];
    OSTRA_CHECK(apps::ValidateAppName(name));
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    std::string appDir = environment::JoinPath(env.AppsDir(), name);
    if (app::pathMissing(appDir)) return fail("app directory 'apps/" + name + "' not found");

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    if (auto ok = tools->CheckTools(ctx, {"kubectl"}); !ok)
        return failWrap(ok.error(), "required tools not available");
    auto& kubectl = tools->Kubectl();

    if (!deleteForce && !deleteDryRun) {
        bool confirmed = OSTRA_TRY(confirmDeletion(name));
        if (!confirmed) {
            output::Info("Deletion cancelled");
            return {};
        }
    }

    output::Header((deleteDryRun ? "DRY RUN: Deleting app '" : "Deleting app '") + name + "'");
    output::Info("Deleting namespace and all remaining resources...");
    external::Args deleteNamespace{"delete", "namespace", name};
    if (deleteDryRun) deleteNamespace.push_back("--dry-run=client");
    deleteNamespace.push_back("--ignore-not-found=true");
    if (auto deleted = kubectl.Execute(ctx, deleteNamespace); !deleted)
        return failWrap(deleted.error(), "failed to delete namespace");

    if (!deleteDryRun) {
        output::Info("Waiting for namespace deletion to complete...");
        // A namespace still terminating after the wait is the cluster's to finish.
        (void)kubectl.Execute(ctx, {"wait", "--for=delete", "namespace", name, "--timeout=60s"});
    }

    output::Info("Deleting local app configuration...");
    if (deleteDryRun) {
        output::Info("DRY RUN: Would delete directory 'apps/" + name + "/'");
    } else {
        if (auto removed = fsutil::RemoveAll(appDir); !removed)
            return failWrap(removed.error(), "failed to delete local configuration directory");
        output::Info("Deleted local configuration directory: apps/" + name + "/");
    }

    output::Success("App '" + name + "' deletion complete!");
    output::Info("");
    output::Info("Note: Dependency apps (if any) were not deleted.");
    output::Info("If you want to delete dependencies, run ostra app delete for each dependency separately.");
    return {};
}

}  // namespace

CommandPtr newDeleteCommand() {
    auto cmd = makeCommand(
        "delete <name>", "Delete an application from the cluster",
        "Delete a Ostra Zirer app and all its resources.\n\n"
        "This will delete:\n"
        "  - App deployment, services, and other Kubernetes resources\n"
        "  - App secrets from the app's namespace\n"
        "  - App namespace (if empty after resource deletion)\n"
        "  - Local app configuration files from apps/<app_name>\n\n"
        "Examples:\n"
        "  ostra app delete nextcloud\n"
        "  ostra app delete nextcloud --force\n"
        "  ostra app delete nextcloud --dry-run",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&deleteForce, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().BoolVar(&deleteDryRun, "dry-run", 0, false,
                         "show what would be deleted without actually deleting");
    // Its own --dry-run takes the place of the global one.
    cmd->DryRun = cli::DryRunRule::Honours;
    cmd->Run = runAppDelete;
    return cmd;
}

}  // namespace ostra::cmd
