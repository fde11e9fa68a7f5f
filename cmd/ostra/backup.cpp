// ostra backup: the project home, then every application's staged data, into one restic
// repository.

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cmd/ostra/commands.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/childenv.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace {

struct BackupOptions {
    // When false, only OC_HOME is backed up. The --all flag has the same default, so a plain run
    // takes the applications too.
    bool all = true;
};

// A setting as text by its default form; a failed read or an absent value counts as missing.
Result<std::string> setting(const Result<value::Value>& found, const char* missing) {
    // The caller's message takes the place of a read error, so the user is told which key to set.
    // A value that is not a string is turned into text here, not refused.
    if (!found || found->IsNil()) return fail(missing);
    return value::FormatDefault(*found);
}

// The local calendar date, e.g. 2025-03-09.
std::string dateTag() {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // A date such as 2025-03-09 takes 10 characters and a closing NUL, which fits in 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The names of dir's sub-directories in name order; links and plain files are passed over.
Result<std::vector<std::string>> subdirectories(const std::string& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A directory that cannot be opened is an error, a missing one included, so both callers test
    // for existence first.
    if (ec) return fail(fsutil::PathError("open", dir, ec.value()));
    std::vector<std::string> names;
    for (const auto& entry : it) {
        // symlink_status looks at the entry itself and does not follow a link, so a link to a
        // directory is not counted. An entry whose status cannot be read does not have the
        // directory type either and is left out.
        if (entry.symlink_status(ec).type() == std::filesystem::file_type::directory)
            names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order; sorting keeps the listing and the order of uploads the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Names in brackets with a space between them: "blog" and "wiki" give "[blog wiki]", an empty list
// gives "[]".
std::string listForm(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) text += ' ';
        text += names[i];
    }
    return text + "]";
}

// Expects the repository and the password to be set on restic already, as runBackup does. Only a
// failed initialization comes back as an error.
Result<void> checkOrInitializeRepository(external::Context& ctx, external::ResticTool& restic) {
    if (restic.Check(ctx)) {
        output::Info("Using existing backup repository");
        return {};
    }
    // Any failed check is taken to mean that there is no repository yet.
    output::Warning("No existing backup repository found. Initializing restic repository...");
    if (auto r = restic.InitRepository(ctx); !r)
        return failWrap(r.error(), "initializing repository");
    output::Success("Repository initialized successfully");
    return {};
}

// Works in two stages: the script runs once with "--all" to stage the data, then each folder under
// apps in the staging directory is uploaded on its own. Of the obstacles tested for, only an apps
// directory that cannot be read is returned as an error; the others give a warning and a
// successful result, so runBackup carries on to its end.
Result<void> backupAllApplications(external::Context& ctx, const environment::Environment& env,
                                   const config::Manager&, external::ResticTool& restic,
                                   const std::string& staging, const std::string& date) {
    std::string appsDir = env.AppsDir();
    if (!fsutil::Exists(appsDir)) {
        output::Warning("No apps directory found, skipping application backups");
        return {};
    }
    auto apps = subdirectories(appsDir);
    if (!apps) return failWrap(apps.error(), "reading apps directory");
    if (apps->empty()) {
        output::Warning("No applications found, skipping application backups");
        return {};
    }
    output::Info("Found " + std::to_string(apps->size()) +
                 " applications to backup: " + listForm(*apps));

    // The applications can be listed without the installation, but the script lives under OC_ROOT,
    // so the work ends here when that is unset.
    if (env.OCRoot().empty()) {
        output::Warning("OC_ROOT not set, skipping application-specific backups");
        return {};
    }
    std::string script = fsutil::JoinPath(env.OCRoot(), "bin/ostra-app-backup");
    if (!fsutil::Exists(script)) {
        output::Warning("App backup script not found, skipping application backups");
        return {};
    }
    auto bash = external::NewBaseTool("bash", "bash");
    bash->SetChildEnv(external::ProjectChildEnv());
    // The script finds the installation and the project through these; they go to the child
    // only, so our own environment stays as it was. We upload the staged folders ourselves,
    // so the script only stages.
    external::ExecOptions options;
    options.env = {{"OC_ROOT", env.OCRoot()}, {"OC_HOME", env.OCHome()}, {"OC_STAGE_ONLY", "1"}};
    // Shown as it runs; its standard error is kept for the failure message as well.
    options.output = external::OutputMode::PassThrough;
    output::Info("Running application backup script...");
    // After a failed run nothing is uploaded, even if the script had staged some folders before it
    // stopped.
    if (auto r = bash->Run(ctx, {script, "--all"}, options); !r) {
        output::Warning("Application backup script failed: " + r.error().message());
        return {};
    }
    output::Success("Application backup script completed");

    std::string stagedApps = fsutil::JoinPath(staging, "apps");
    if (!fsutil::Exists(stagedApps)) {
        output::Warning("No app staging directory found, skipping app backup uploads");
        return {};
    }
    // The upload list is what lies in the staging directory, not the list of applications found
    // above; the two may differ.
    auto staged = subdirectories(stagedApps);
    if (!staged) {
        output::Warning("Reading app staging directory failed: " + staged.error().message());
        return {};
    }
    // One upload per application keeps a failure to that application: the loop warns and goes on
    // to the next.
    for (const auto& name : *staged) {
        output::Info("Uploading backup for app: " + name);
        auto r = restic.Backup(ctx, {fsutil::JoinPath(stagedApps, name)}, {},
                               {"ostra-cloud", name, date});
        if (!r)
            output::Warning("Failed to backup app " + name + ": " + r.error().message());
        else
            output::Success("Backup for app '" + name + "' completed");
    }
    return {};
}

// The order matters: the project and restic are checked first, then all three settings are read,
// so a missing one stops the run before the repository is touched. OC_HOME goes before the
// applications.
Result<void> runBackup(const BackupOptions& o, const std::vector<std::string>&) {
    output::Header("Ostra Zirer System Backup");
    auto env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());

    external::Context ctx(external::RootContext());
    auto tools = external::NewManager();
    if (auto r = tools->CheckTools(ctx, {"restic"}); !r)
        return failWrap(r.error(), "required tools not available");

    auto store = config::NewManager(env.ConfigPath(), env.SecretsPath());
    auto root =
        OSTRA_TRY(setting(store.Get("cloud.backup.root"),
                          "backup root not configured. Set cloud.backup.root in config.yaml"));
    auto password = OSTRA_TRY(
        setting(store.GetSecret("cloud.backupPassword"),
                "backup password not configured. Set cloud.backupPassword in secrets.yaml"));
    auto staging = OSTRA_TRY(setting(
        store.Get("cloud.backup.staging"),
        "backup staging directory not configured. Set cloud.backup.staging in config.yaml"));
    output::Info("Backup repository: " + root);

    auto& restic = tools->Restic();
    // The repository check, the initialization and the uploads all go through this one object, so
    // both values must be set before the first of them.
    restic.SetRepository(root);
    restic.SetPassword(password);

    output::Info("Checking if restic repository exists...");
    if (auto r = checkOrInitializeRepository(ctx, restic); !r)
        return failWrap(r.error(), "repository initialization failed");
    if (auto r = fsutil::MkdirAll(staging, 0755); !r)
        return failWrap(r.error(), "creating staging directory");

    // Taken once, so a run that passes midnight still hands the same date to each backup.
    std::string date = dateTag();
    output::Info("Backing up OC_HOME directory...");
    // Unlike the upload of a single application, a failure here ends the command, and the
    // applications are not tried.
    if (auto r = restic.Backup(ctx, {env.OCHome()}, {".ostracloud/cache"},
                               {"ostra-cloud", "oc-home", date});
        !r)
        return failWrap(r.error(), "backing up OC_HOME");
    output::Success("OC_HOME backup completed");

    if (o.all) {
        output::Info("Running backup for all applications...");
        if (auto r = backupAllApplications(ctx, env, store, restic, staging, date); !r)
            return failWrap(r.error(), "application backup failed");
    }
    output::Success("Ostra Zirer system backup completed successfully!");
    return {};
}

}  // namespace

CommandPtr NewBackupCommand() {
    auto cmd = makeCommand(
        "backup", "Backup Ostra Zirer system",
        "Backup the entire Ostra Zirer system including applications and data.\n\n"
        "This command performs a comprehensive backup of your Ostra Zirer system using restic,\n"
        "including OC_HOME directory and all application data.\n\n"
        "Examples:\n"
        "  ostra backup\n"
        "  ostra backup --all");
    // The reference matters: the flag below is given the address of o.all, and a local copy would
    // be gone once this function returns.
    auto& o = bindOptions<BackupOptions>(*cmd, runBackup);
    cmd->Flags().BoolVar(&o.all, "all", 0, true, "backup all applications");
    cmd->DryRun = cli::DryRunRule::Refuses;
    return cmd;
}

}  // namespace ostra::cmd
