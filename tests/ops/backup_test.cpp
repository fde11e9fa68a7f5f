// ostra backup: with a fake restic for the settings, the warnings and the argument lists, and
// end to end against the real restic with a repository in a temporary directory.

#include <time.h>

#include <nlohmann/json.hpp>

#include "internal/external/runner.hpp"
#include "tests/ops/ops.hpp"

namespace ostra::test {
namespace {

using Args = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Gives the date in local time as year, month and day, the form the expected third tag takes. The
// text needs 10 characters and a terminating null, so 16 bytes hold it. It is worked out anew at
// each call, while the expected lists are built.
std::string today() {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The spaces matter: the value goes unquoted into secrets.yaml and must reach restic whole. The
// tests also search output and command lines for this exact text, so it must not occur in any
// other setting.
const char* kPassword = "correct horse battery";

// Each test runs the ostra binary against a home with two applications, a and b, and an
// installation root whose script can be swapped. settings() and script() prepare the input,
// backup() runs the command, and resticBackup(), homeBackup() and check() build the argument lists
// that the recorded restic calls must equal, order included.
class BackupTest : public OpsTest {
protected:
    void SetUp() override {
        // The base class goes first, because dir_ and home_ are used right after it to build the
        // other paths.
        OpsTest::SetUp();
        // Neither the repository nor the staging directory is created here. The end-to-end test
        // relies on the first to see an initialisation, and the case with nothing staged relies on
        // the second to see its warning.
        repo_ = (dir_ / "repo").string();
        staging_ = (dir_ / "staging").string();
        root_ = dir_ / "root";
        fs::create_directories(root_ / "bin");
        fs::create_directories(home_ / "apps/a");
        fs::create_directories(home_ / "apps/b");
        settings(true, true, true);
    }

    // Writes both files whole, so a second call replaces the earlier settings rather than adding
    // to them. A setting passed as false is left out altogether; without a password secrets.yaml
    // still exists, but is empty.
    void settings(bool root, bool password, bool staging) {
        std::string config = "cluster:\n    name: home\ncloud:\n    backup:\n";
        if (root) config += "        root: " + repo_ + "\n";
        if (staging) config += "        staging: " + staging_ + "\n";
        ostra::test::writeFile(home_ / "config.yaml", config);
        ostra::test::writeFile(
            home_ / "secrets.yaml",
            password ? std::string("cloud:\n    backupPassword: ") + kPassword + "\n" : "");
    }

    // The installation's backup script: records what it was given, stages each listed app.
    void script(const std::string& stagedApps, int status = 0) {
        // Three lines are recorded: the arguments joined by spaces, then OC_ROOT and OC_HOME. The
        // redirection truncates the file, so it holds the latest run only.
        std::string text =
            "#!/bin/bash\n"
            "printf '%s\\n' \"$*\" \"$OC_ROOT\" \"$OC_HOME\" > '" +
            (dir_ / "script.rec").string() + "'\n";
        // Each character is one application name: "ab" makes apps/a/dump.sql with data-a and
        // apps/b/dump.sql with data-b. An empty string creates no staging directory.
        for (char app : stagedApps)
            text += std::string("mkdir -p '") + staging_ + "/apps/" + app + "' && echo data-" +
                    app + " > '" + staging_ + "/apps/" + app + "/dump.sql'\n";
        // The exit comes last, so a script that fails has already staged its files. That lets a
        // test tell a refused upload from one that had nothing to send.
        text += "exit " + std::to_string(status) + "\n";
        external::testing::writeFile(root_ / "bin/ostra-app-backup", text, 0755);
    }

    // The root is given as a flag and not through OC_ROOT. XDG_CACHE_HOME keeps the cache of a
    // real restic inside the test's own directory. Extra arguments follow the root.
    Outcome backup(Args extra = {}) {
        Args args{"backup", "--oc-root", root_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return ostra(args, {{"XDG_CACHE_HOME", (dir_ / "cache").string()}});
    }

    // The path is the fourth argument, which the fake restic reads as $4 to choose the upload that
    // fails. The middle tag names the application, and the end-to-end test groups snapshots by it.
    Args resticBackup(const std::string& path, const std::string& tag) const {
        return {"backup",      "--repo", repo_, path,    "--tag",
                "ostra-cloud", "--tag",  tag,   "--tag", today()};
    }
    // The exclusion is a path relative to the home, not an absolute one. The middle tag is oc-home
    // where an application's snapshot carries the application's name.
    Args homeBackup() const {
        return {"backup", "--repo",      repo_,   home_.string(), "--exclude", ".ostracloud/cache",
                "--tag",  "ostra-cloud", "--tag", "oc-home",      "--tag",     today()};
    }
    // The command by which ostra finds out whether the repository exists: when it fails, init
    // follows; when it succeeds, the home backup does.
    Args check() const { return {"check", "--repo", repo_}; }

    std::string repo_, staging_;
    fs::path root_;
};

TEST_F(BackupTest, MissingSettingsEndItBeforeRestic) {
    struct Case {
        bool root, password, staging;
        const char* error;
    };
    // One setting is missing in each of the first three cases. In the last all three are, and the
    // error names the root, which fixes that the root is looked at first.
    const Case cases[] = {
        {false, true, true, "backup root not configured. Set cloud.backup.root in config.yaml"},
        {true, false, true,
         "backup password not configured. Set cloud.backupPassword in secrets.yaml"},
        {true, true, false,
         "backup staging directory not configured. Set cloud.backup.staging in config.yaml"},
        {false, false, false, "backup root not configured. Set cloud.backup.root in config.yaml"},
    };
    // This fake would succeed and be recorded, so a count of zero runs shows that restic was not
    // started at all, rather than started without effect.
    fake("restic", "exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        settings(c.root, c.password, c.staging);
        Outcome o = backup();
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_EQ(runs(), 0);
    }
}

TEST_F(BackupTest, InitialisationFailureIsFatal) {
    // Every restic command fails here, so the failed check leads to init and the failed init ends
    // the command.
    fake("restic", "echo 'repository locked' >&2; exit 1");
    Outcome o = backup();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "repository initialization failed: initializing repository: initializing repository: "
              "executing restic [init --repo " +
                  repo_ + "]: exit status 1\nstderr: repository locked\n");
    // Exactly two runs: nothing is uploaded after a failed init, not even the home directory.
    EXPECT_EQ(argLists(), (std::vector<Args>{check(), {"init", "--repo", repo_}}));
    EXPECT_THAT(o.out + o.err, Not(HasSubstr(kPassword)));
}

// What the application part makes of the installation: each problem is a warning, and the
// command still ends with its success line.
TEST_F(BackupTest, ApplicationProblemsAreWarnings) {
    // One state of the installation and what must come of it. The field staged holds one letter
    // per application, as script() takes it; uploads lists the attempts in order, the failing one
    // included.
    struct Case {
        const char* name;
        bool withScript;
        std::string staged;
        int scriptStatus;
        std::string failingUpload;  // the fake restic fails the upload of this app
        std::vector<std::string> warnings;
        std::vector<std::string> uploads;
    };
    const Case cases[] = {
        {"no script",
         false,
         "",
         0,
         "",
         {"App backup script not found, skipping application backups"},
         {}},
        {"script fails",
         true,
         "ab",
         3,
         "",
         {"Application backup script failed: executing bash [" +
          (root_ / "bin/ostra-app-backup").string() + " --all]: exit status 3\nstderr: "},
         {}},
        {"nothing staged",
         true,
         "",
         0,
         "",
         {"No app staging directory found, skipping app backup uploads"},
         {}},
        {"one upload fails, the others go on",
         true,
         "abc",
         0,
         "b",
         {"Failed to backup app b: creating backup: executing restic [backup --repo " + repo_ +
          " " + staging_ + "/apps/b --tag ostra-cloud --tag b --tag " + today() +
          "]: exit status 1\nstderr: "},
         {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the recorded runs, the staged files and the script of
        // the previous case must go. Otherwise the argument lists would add up, and directories
        // left by the failing script would be uploaded by a later case.
        fs::remove_all(rec_);
        fs::create_directories(rec_);
        fs::remove_all(staging_);
        fs::remove(root_ / "bin/ostra-app-backup");
        if (c.withScript) script(c.staged, c.scriptStatus);
        // For b this puts a shell case before the final exit: a fourth argument ending in /apps/b
        // exits with 1. The check has no fourth argument and the home path does not match, so both
        // still succeed. The fake prints nothing, hence the empty stderr in the expected warning.
        std::string failing = c.failingUpload.empty() ? ""
                                                      : "case \"$4\" in */apps/" + c.failingUpload +
                                                            ") exit 1;; esac\n";
        fake("restic", failing + "exit 0");
        // A plain file among the staged directories is passed over.
        if (!c.staged.empty()) ostra::test::writeFile(staging_ + "/apps/zz-file", "x");

        Outcome o = backup();
        EXPECT_EQ(o.status, 0) << o.err;
        std::string err;
        for (const auto& w : c.warnings) err += "WARNING: " + w + "\n";
        // The whole of standard error is compared, so a warning too many fails the test as well as
        // a missing one.
        EXPECT_EQ(o.err, err);
        // This list comes from the apps directory in the home, which has a and b in every case.
        // Uploads follow the staging directory instead, which is why c is uploaded in the last
        // case without being listed here.
        EXPECT_THAT(o.out, HasSubstr("INFO: Found 2 applications to backup: [a b]\n"));
        EXPECT_TRUE(
            o.out.ends_with("SUCCESS: Ostra Zirer system backup completed successfully!\n"));

        // The check succeeds, so there is no init. The home backup comes before the applications
        // and takes place even when the script is missing or fails.
        std::vector<Args> expected{check(), homeBackup()};
        for (const auto& app : c.uploads)
            expected.push_back(resticBackup(staging_ + "/apps/" + app, app));
        EXPECT_EQ(argLists(), expected);
        for (const auto& app : c.uploads) {
            // For the failing upload the line is empty, so just the announcement is looked for;
            // for the others the success line must follow it directly.
            std::string line =
                app == c.failingUpload ? "" : "SUCCESS: Backup for app '" + app + "' completed\n";
            EXPECT_THAT(o.out, HasSubstr("INFO: Uploading backup for app: " + app + "\n" + line));
        }
        if (c.withScript) {
            // The script ran under bash with --all and saw both variables; ostra's own were unset.
            EXPECT_EQ(readAll((dir_ / "script.rec").string()),
                      "--all\n" + root_.string() + "\n" + home_.string() + "\n");
        }
    }
}

// Three reasons to skip the applications, each with its own warning: no apps directory, an apps
// directory holding only a plain file, and no installation root.
TEST_F(BackupTest, WithoutApplicationsOrInstallation) {
    fake("restic", "exit 0");
    fs::remove_all(home_ / "apps");
    Outcome o = backup();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "WARNING: No apps directory found, skipping application backups\n");

    fs::create_directories(home_ / "apps");
    ostra::test::writeFile(home_ / "apps/notes.txt", "a file is not an application");
    o = backup();
    EXPECT_EQ(o.err, "WARNING: No applications found, skipping application backups\n");

    fs::create_directories(home_ / "apps/a");
    // Calls ostra() directly, since backup() would pass the root as a flag. An empty OC_ROOT
    // counts as not set.
    o = ostra({"backup"}, {{"OC_ROOT", ""}});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "WARNING: OC_ROOT not set, skipping application-specific backups\n");
}

// The real restic: a first run initialises, the home snapshot leaves the cache out, the staged
// applications go up with their tags, and the password only ever travels in the environment.
TEST_F(BackupTest, EndToEndWithTheRealRestic) {
    // The wrapper installed below under the name restic hands over to this path, so the real
    // program is looked up first.
    std::string real = external::LookPath("restic");
    if (real.empty()) GTEST_SKIP() << "restic is not installed";
    // A wrapper records how restic was started, then becomes it (same process).
    fake(
        "restic",
        "cat /proc/$$/cmdline > \"$r/cmdline.$n\"; tr '\\0' '\\n' < /proc/$$/environ > \"$r/environ.$n\"\n"
        "exec '" +
            real + "' \"$@\"");
    // Gives the exclusion something to leave out; the restored copy is checked for it at the end.
    ostra::test::writeFile(home_ / ".ostracloud/cache/apps/big/template.yaml", "cached\n");
    ostra::test::writeFile(home_ / "apps/a/manifest.yaml", "name: a\n");
    script("ab");

    Outcome first = backup();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err,
              "WARNING: No existing backup repository found. Initializing restic repository...\n");
    EXPECT_EQ(first.out,
              "\n=== Ostra Zirer System Backup ===\n\n"
              "INFO: Backup repository: " +
                  repo_ +
                  "\n"
                  "INFO: Checking if restic repository exists...\n"
                  "SUCCESS: Repository initialized successfully\n"
                  "INFO: Backing up OC_HOME directory...\n"
                  "SUCCESS: OC_HOME backup completed\n"
                  "INFO: Running backup for all applications...\n"
                  "INFO: Found 2 applications to backup: [a b]\n"
                  "INFO: Running application backup script...\n"
                  "SUCCESS: Application backup script completed\n"
                  "INFO: Uploading backup for app: a\n"
                  "SUCCESS: Backup for app 'a' completed\n"
                  "INFO: Uploading backup for app: b\n"
                  "SUCCESS: Backup for app 'b' completed\n"
                  "SUCCESS: Ostra Zirer system backup completed successfully!\n");

    // With --all=false the applications are skipped without a warning. The run also finds the
    // repository made by the first one, so it adds just one more home snapshot.
    Outcome second = backup({"--all=false"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_THAT(second.out, HasSubstr("INFO: Using existing backup repository\n"));
    EXPECT_TRUE(
        second.out.ends_with("SUCCESS: OC_HOME backup completed\n"
                             "SUCCESS: Ostra Zirer system backup completed successfully!\n"));

    // Both ostra runs are covered, since the records were not cleared between them. Zero bytes in
    // the environment were turned into line breaks, so the break on each side makes the search
    // match a whole variable, not part of another.
    for (int i = 1; i <= runs(); ++i) {
        std::string cmdline = readAll((rec_ / ("cmdline." + std::to_string(i))).string());
        std::string environ = readAll((rec_ / ("environ." + std::to_string(i))).string());
        EXPECT_THAT(cmdline, Not(HasSubstr(kPassword))) << "run " << i;
        EXPECT_THAT(environ, HasSubstr(std::string("\nRESTIC_PASSWORD=") + kPassword + "\n"))
            << "run " << i;
        EXPECT_THAT(environ, HasSubstr("\nRESTIC_REPOSITORY=" + repo_ + "\n")) << "run " << i;
    }
    EXPECT_THAT(first.out + first.err + second.out + second.err, Not(HasSubstr(kPassword)));

    // What the repository holds, as restic itself lists and restores it.
    external::Context ctx(external::RootContext());
    external::ExecOptions options;
    // These calls bypass ostra, so the password it would have set must be supplied here.
    options.env = {{"RESTIC_PASSWORD", kPassword}, {"XDG_CACHE_HOME", (dir_ / "cache").string()}};
    auto listed = external::RunProcess(ctx, std::nullopt, real,
                                       {"snapshots", "--json", "--repo", repo_}, options);
    ASSERT_EQ(listed.failure, "") << listed.err;
    auto snapshots = nlohmann::json::parse(listed.out);
    // Three snapshots from the first run, for the home, a and b, and one of the home from the
    // second.
    ASSERT_EQ(snapshots.size(), 4u);
    std::map<std::string, std::vector<nlohmann::json>> byTag;
    // The middle tag is the one that differs: oc-home or the application's name.
    for (const auto& s : snapshots) byTag[s["tags"][1]].push_back(s);
    ASSERT_EQ(byTag["oc-home"].size(), 2u);
    for (const char* app : {"a", "b"}) {
        ASSERT_EQ(byTag[app].size(), 1u) << app;
        EXPECT_EQ(byTag[app][0]["tags"], nlohmann::json::array({"ostra-cloud", app, today()}));
        EXPECT_EQ(byTag[app][0]["paths"], nlohmann::json::array({staging_ + "/apps/" + app}));
    }
    const auto& home = byTag["oc-home"][0];
    EXPECT_EQ(home["tags"], nlohmann::json::array({"ostra-cloud", "oc-home", today()}));
    EXPECT_EQ(home["paths"], nlohmann::json::array({home_.string()}));

    fs::path target = dir_ / "restored";
    auto restored = external::RunProcess(
        ctx, std::nullopt, real,
        {"restore", std::string(home["short_id"]), "--target", target.string(), "--repo", repo_},
        options);
    ASSERT_EQ(restored.failure, "") << restored.err;
    // restic rebuilds the full original path below the target. Dropping the leading slash lets the
    // home path be appended; joined as an absolute path it would replace the target.
    fs::path back = target / home_.relative_path();
    EXPECT_EQ(readAll((back / "config.yaml").string()), readAll((home_ / "config.yaml").string()));
    EXPECT_EQ(readAll((back / "apps/a/manifest.yaml").string()), "name: a\n");
    // The parent directory must survive, which shows that the exclusion takes out the cache alone.
    EXPECT_TRUE(fs::is_directory(back / ".ostracloud"));
    EXPECT_FALSE(fs::exists(back / ".ostracloud/cache"));

    auto app = external::RunProcess(ctx, std::nullopt, real,
                                    {"restore", std::string(byTag["b"][0]["short_id"]), "--target",
                                     (dir_ / "restored-b").string(), "--repo", repo_},
                                    options);
    ASSERT_EQ(app.failure, "") << app.err;
    // The text the script staged for b, so the snapshot tagged b holds b's data and not another
    // application's.
    EXPECT_EQ(readAll((dir_ / "restored-b" / fs::path(staging_).relative_path() / "apps/b/dump.sql")
                          .string()),
              "data-b\n");
}

}  // namespace
}  // namespace ostra::test
