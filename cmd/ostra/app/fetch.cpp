// ostra app fetch

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "cmd/ostra/app/app.hpp"
#include "cmd/ostra/app/files.hpp"
#include "internal/apps/catalog.hpp"
#include "internal/apps/name.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace {

using fsutil::JoinPath;

// One line of standard input without its line break; nothing at end of input, on a read
// error or past 4 KiB. Read a byte at a time so nothing after the line is consumed.
std::optional<std::string> readLine() {
    std::string line;
    // The size test comes before each read, so the longest line accepted is 4095 bytes plus its
    // line break. A 4096th byte ends the loop, and the whole line counts as no answer rather than
    // being cut short.
    while (line.size() < 4096) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A signal can interrupt the read before a byte arrives; that is no error, so the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // Input that ends without a line break still counts as a line if it held at least one
        // byte, so a piped "y" with no newline is accepted.
        if (n == 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
    return std::nullopt;
}

// The answer is one word on one line; only "y" or "Y" agrees.
bool confirmed() {
    auto line = readLine();
    if (!line) return false;
    if (line->ends_with('\r')) line->pop_back();
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so the loop needs no separate step after it. " y " gives
    // one word and agrees; "y y" gives two and "yes" gives a different one, so both refuse.
    for (char c : *line + " ") {
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // word is gathered.
            word.clear();
        } else {
            word += c;
        }
    }
    return words.size() == 1 && (words[0] == "y" || words[0] == "Y");
}

Result<void> runFetch(const std::string& name, bool updateCache) {
    // The name becomes part of the source and cache paths below, so it is checked before any path
    // is built from it.
    OSTRA_CHECK(apps::ValidateAppName(name));
    output::Header("Fetching Application");
    output::Info("App: " + name);

    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresInstallation());
    OSTRA_CHECK(env.RequiresProject());

    std::string sourceAppDir = JoinPath(JoinPath(env.OCRoot(), "apps"), name);
    struct stat st {};
    // Only a missing directory is reported here. Any other stat failure goes on to the copy, which
    // reports its own error.
    if (::stat(sourceAppDir.c_str(), &st) != 0 && errno == ENOENT) {
        return fail("app '" + name + "' not found at " + sourceAppDir);
    }
    // The manifest only adds two lines of information: if it cannot be read, they are left out and
    // the fetch goes on.
    if (auto manifest = apps::ReadManifest(JoinPath(sourceAppDir, "manifest.yaml"))) {
        output::Info("Description: " + manifest->Description);
        output::Info("Version: " + manifest->Version);
    }

    std::string cacheAppsDir = JoinPath(env.CacheDir(), "apps");
    std::string cacheAppDir = JoinPath(cacheAppsDir, name);
    if (auto r = fsutil::MkdirAll(cacheAppsDir, 0755); !r)
        return failWrap(r.error(), "creating cache directory");
    // Taken before the test for an existing copy and held until the function returns, so no other
    // command that takes this lock can change the cache between the question, the answer and the
    // replacement. It stays held while the prompt waits.
    auto lock = OSTRA_TRY(app::lockAppTrees(env));

    if (fsutil::Exists(cacheAppDir)) {
        if (updateCache) {
            output::Info("Updating cached app '" + name + "'");
        } else {
            output::Warning("Cache directory " + cacheAppDir + " already exists");
            output::Printf("Do you want to overwrite it? (y/N): ");
            // The prompt has no line break, so it could stay in the stdio buffer while readLine
            // waits on the descriptor.
            std::fflush(stdout);
            if (!confirmed()) {
                output::Info("Fetch cancelled");
                // A refusal leaves the cached copy untouched and ends the command without an
                // error.
                return {};
            }
        }
    }

    output::Info("Fetching app '" + name + "' from " + sourceAppDir + " to " + cacheAppDir);
    // The old copy stays until the new one is complete, and then they change places.
    if (auto r = fsutil::ReplaceTree(sourceAppDir, cacheAppDir, fsutil::TreeModes::KeepDirectories);
        !r) {
        return failWrap(r.error(), "copying app directory");
    }

    output::Success("Successfully fetched app '" + name + "' to cache");
    output::Info("");
    output::Info("Next steps:");
    output::Info("  ostra app add " + name + "     # Add to project with configuration");
    output::Info("  ostra app deploy " + name + "   # Deploy to cluster");
    return {};
}

}  // namespace

CommandPtr newFetchCommand() {
    auto cmd = makeCommand(
        "fetch <name>", "Fetch an application template",
        "Fetch an app template from the Ostra Zirer repository to cache.\n\n"
        "This command copies an application template from OC_ROOT/apps to your \n"
        "project's cache directory (.ostracloud/cache/apps) for configuration and deployment.\n\n"
        "Examples:\n"
        "  ostra app fetch postgres\n"
        "  ostra app fetch immich\n"
        "  ostra app fetch redis --update",
        cli::ArgRule::Exactly(1));
    struct FetchOptions {
        bool update = false;
    };
    // The flag below writes into this same object, so runFetch sees the parsed value of --update.
    // Reading args[0] relies on the rule above that demands exactly one argument.
    auto& o = bindOptions<FetchOptions>(
        *cmd, [](const FetchOptions& o, const std::vector<std::string>& args) {
            return runFetch(args[0], o.update);
        });
    cmd->Flags().BoolVar(&o.update, "update", 0, false,
                         "overwrite existing cached files without confirmation");
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd
