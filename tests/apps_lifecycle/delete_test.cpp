// ostra app delete: the confirmation, the namespace, the local directory.

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

// These are the calls of a delete that is no dry run. `--ignore-not-found=true` lets an app whose
// namespace is already gone be deleted too, and the wait is bounded at 60 seconds. Tests compare
// the whole list, so an added call, a changed flag or a different order fails.
const std::vector<Args> kRealDelete{
    {"delete", "namespace", "web", "--ignore-not-found=true"},
    {"wait", "--for=delete", "namespace", "web", "--timeout=60s"},
};

// Starts a test with a fake kubectl that succeeds and an app `web` holding one file, so a delete
// goes through unless the test replaces the script or gives another answer.
class DeleteTest : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        fake("kubectl");
        addApp();
    }
    // Kept apart from `SetUp` because `EachAnswer` has to put the directory back after a case that
    // removed it.
    void addApp() { writeFile(home_ / "apps/web/manifest.yaml", "name: web\n"); }
};

TEST_F(DeleteTest, ConfirmedDeleteRemovesNamespaceAndDirectory) {
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: true\n");
    Outcome o = ostra({"app", "delete", "web"}, "y\n");
    ASSERT_EQ(o.status, 0) << o.err;
    // The question ends without a newline, so the newline that opens the heading closes its line.
    // The warning itself is on standard error and is compared apart.
    EXPECT_EQ(
        o.out,
        "INFO: This includes:\n"
        "INFO:   - Kubernetes deployments, services, secrets, and other resources\n"
        "INFO:   - App namespace (if empty after deletion)\n"
        "INFO:   - Local configuration files in apps/web/\n"
        "INFO: \n"
        "Are you sure you want to delete app 'web'? (y/N): "
        "\n=== Deleting app 'web' ===\n\n"
        "INFO: Deleting namespace and all remaining resources...\n"
        "INFO: Waiting for namespace deletion to complete...\n"
        "INFO: Deleting local app configuration...\n"
        "INFO: Deleted local configuration directory: apps/web/\n"
        "SUCCESS: App 'web' deletion complete!\n"
        "INFO: \n"
        "INFO: Note: Dependency apps (if any) were not deleted.\n"
        "INFO: If you want to delete dependencies, run ostra app delete for each dependency separately.\n");
    EXPECT_EQ(o.err, "WARNING: This will delete all resources for app 'web'\n");
    EXPECT_EQ(calls(), kRealDelete);
    EXPECT_FALSE(fs::exists(home_ / "apps/web"));
    // The settings stay for a later add.
    EXPECT_EQ(readAll(home_ / "config.yaml"), "apps:\n  web:\n    enabled: true\n");
}

// The answer is trimmed and its case ignored, then it must be exactly `y` or `yes`, so `yep` and
// an empty line mean no. A line without its newline counts as unread: `y` at end of input is an
// error and deletes nothing.
TEST_F(DeleteTest, EachAnswer) {
    struct Case {
        const char* input;
        bool deletes;
        const char* error;  // "" when the answer is read
    } cases[] = {
        {"y\n", true, ""},
        {"Y\n", true, ""},
        {"  yes \t\n", true, ""},
        {"YeS\n", true, ""},
        {"n\n", false, ""},
        {"no\n", false, ""},
        {"\n", false, ""},
        {"yep\n", false, ""},
        {"", false, "failed to read confirmation: EOF"},
        {"y", false, "failed to read confirmation: EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        addApp();
        // The record of kubectl runs grows over the cases, so a case is judged by the difference:
        // two runs (delete, wait) or none.
        int before = runs();
        Outcome o = ostra({"app", "delete", "web"}, c.input);
        EXPECT_EQ(errorField(o.err), c.error);
        // Declining is a normal end with status 0; an answer that could not be read gives 1.
        EXPECT_EQ(o.status, *c.error ? 1 : 0);
        EXPECT_EQ(fs::exists(home_ / "apps/web"), !c.deletes);
        EXPECT_EQ(runs() - before, c.deletes ? 2 : 0);
        if (!c.deletes && !*c.error) {
            EXPECT_THAT(o.out, ::testing::EndsWith("(y/N): INFO: Deletion cancelled\n"));
        }
    }
}

TEST_F(DeleteTest, DryRunAndForceAskNothing) {
    Outcome dry = ostra({"app", "delete", "web", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // kubectl gets the dry run as a client-side one, and there is no wait because no namespace is
    // going away.
    EXPECT_EQ(calls(), (std::vector<Args>{{"delete", "namespace", "web", "--dry-run=client",
                                           "--ignore-not-found=true"}}));
    EXPECT_EQ(dry.err, "");
    EXPECT_THAT(dry.out, ::testing::StartsWith("\n=== DRY RUN: Deleting app 'web' ===\n\n"));
    EXPECT_THAT(dry.out, HasSubstr("INFO: Deleting local app configuration...\n"
                                   "INFO: DRY RUN: Would delete directory 'apps/web/'\n"
                                   "SUCCESS: App 'web' deletion complete!\n"));
    EXPECT_TRUE(fs::exists(home_ / "apps/web/manifest.yaml"));

    Outcome forced = ostra({"app", "delete", "--force", "web"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    std::vector<Args> all = calls();
    // The first recorded call belongs to the dry run above and is skipped.
    EXPECT_EQ(std::vector<Args>(all.begin() + 1, all.end()), kRealDelete);
    EXPECT_FALSE(fs::exists(home_ / "apps/web"));
}

TEST_F(DeleteTest, Failures) {
    Outcome missing = ostra({"app", "delete", "other", "--force"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(errorField(missing.err), "app directory 'apps/other' not found");

    fake("kubectl", "if [ \"$1\" = delete ]; then echo 'connection refused' >&2; exit 1; fi");
    Outcome refused = ostra({"app", "delete", "web", "--force"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(errorField(refused.err),
              "failed to delete namespace: executing kubectl [delete namespace web "
              "--ignore-not-found=true]: exit status 1\nstderr: connection refused\n");
    // A refused namespace delete ends the command before the local files are touched, so the same
    // command can be run again.
    EXPECT_TRUE(fs::exists(home_ / "apps/web"));

    // A wait that times out is the cluster's business: the directory goes all the same.
    fake("kubectl", "if [ \"$1\" = wait ]; then echo 'timed out' >&2; exit 1; fi");
    Outcome slow = ostra({"app", "delete", "web", "--force"});
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_FALSE(fs::exists(home_ / "apps/web"));
    // The missing app made no call, the refused delete made one, and the slow one made two.
    EXPECT_EQ(runs(), 3);
}

// A name is checked before it becomes a path, a namespace or a script argument: nothing
// runs and nothing is removed.
TEST_F(DeleteTest, InvalidNamesAreRefusedByEveryCommand) {
    // With these scripts in place, a backup or restore that let a bad name through would find
    // something to run and could end with status 0.
    writeFile(dir_ / "root/bin/ostra-app-backup", "exit 0\n");
    writeFile(dir_ / "root/bin/ostra-app-restore", "exit 0\n");
    std::map<std::string, std::string> env{{"OC_ROOT", (dir_ / "root").string()}};
    // The `--` makes `-all` arrive as a name instead of being parsed as an option.
    const Args cases[] = {
        {"app", "delete", "..", "--force"},
        {"app", "delete", "--force", "--", "-all"},
        {"app", "delete", "a/b", "--force"},
        {"app", "deploy", "."},
        {"app", "deploy", "a.b"},
        {"app", "backup", "x y"},
        {"app", "restore", "a[0]"},
        {"app", "doctor", ".."},
        {"app", "deploy", ""},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Outcome o = ostra(args, "", env);
        EXPECT_EQ(o.status, 1);
        EXPECT_THAT(errorField(o.err), ::testing::StartsWith("invalid app name "));
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(runs(), 0);
    EXPECT_TRUE(fs::exists(home_ / "apps/web/manifest.yaml"));
    // For the name `..` the path `apps/..` is the project directory itself, so a delete that
    // skipped the check would take this directory along with the rest.
    EXPECT_TRUE(fs::exists(home_ / ".ostracloud"));
}

}  // namespace
}  // namespace ostra::test
