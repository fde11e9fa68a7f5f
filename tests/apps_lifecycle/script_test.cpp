// ostra app backup and restore: the real bash runs the scripts of a fixture installation.

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

// Runs the backup and restore commands against small shell scripts that stand in an installation
// directory, and compares what ostra prints with what each script received. The table of verbs
// lets most tests put both commands through the same checks, with the words that differ taken from
// the table. The fixture writes one script per verb, and each script records its arguments,
// environment, directory and input in a file named after the verb, which the tests read back.
// Restore asks for confirmation, so the shared checks add its force flag through a helper, and a
// separate test covers the question itself.
struct Verb {
    std::string verb, participle, headerOne, headerAll;
    Args flags;  // restore asks first unless forced
};
const Verb kVerbs[] = {
    {"backup", "backed up", "Backing Up Application", "Backing Up All Applications", {}},
    {"restore", "restored", "Restoring Application", "Restoring All Applications", {"--force"}},
};

// The list is taken by value, so a caller can pass a braced list and get it back extended. Backup
// has no extra flags and its list comes back unchanged.
Args with(Args args, const Verb& v) {
    args.insert(args.end(), v.flags.begin(), v.flags.end());
    return args;
}

class ScriptTest : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        root_ = dir_ / "root";
        for (const Verb& v : kVerbs) script(v.verb, "exit 0");
        // Only web gets a manifest, which is why the name `other` in Failures is reported as not
        // found in the project.
        writeFile(home_ / "apps/web/manifest.yaml", "name: web\n");
        env_ = {{"OC_ROOT", root_.string()}};
    }

    // The script records what it received in rec/<verb>, chatters, then runs tail.
    void script(const std::string& verb, const std::string& tail) {
        // The record holds the script's path, the argument count, each argument on its own line,
        // two variables, the directory and the input. Since cat reads to the end of the input, the
        // script would hang if ostra left that open. The tail comes last, so the record and both
        // chatter lines exist even when it exits with an error.
        writeFile(root_ / ("bin/ostra-app-" + verb),
                  "{ printf '%s\\n' \"$0\" \"$#\" \"$@\"; echo \"OC_ROOT=$OC_ROOT\"; "
                  "echo \"OC_HOME=$OC_HOME\"; pwd; echo \"stdin=$(cat)\"; } > '" +
                      (rec_ / verb).string() + "'\necho 'progress 50%'\necho 'note' >&2\n" + tail +
                      "\n");
    }
    std::string received(const std::string& verb) { return readAll(rec_ / verb); }
    std::string scriptPath(const std::string& verb) {
        return (root_ / ("bin/ostra-app-" + verb)).string();
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
};

// Run from below the project with OC_HOME unset: the script still gets the home ostra found.
TEST_F(ScriptTest, OneApplication) {
    cwd_ = home_ / "apps";
    for (const Verb& v : kVerbs) {
        // The input given to ostra must not reach the script: the record below ends in an empty
        // stdin=.
        Outcome o = ostra(with({"app", v.verb, "web"}, v), "not for the script\n", env_);
        ASSERT_EQ(o.status, 0) << o.err;
        // The script's own output is shown as it runs.
        EXPECT_EQ(o.out, "\n=== " + v.headerOne +
                             " ===\n\nINFO: App: web\n"
                             "INFO: Running application " +
                             v.verb +
                             " script...\nprogress 50%\n"
                             "SUCCESS: Application 'web' " +
                             v.participle + " successfully\n");
        EXPECT_EQ(o.err, "note\n");
        // The count of 1 shows that ostra keeps --force to itself and hands on only the name. The
        // script also runs in the directory ostra was started from, not in the project home.
        EXPECT_EQ(received(v.verb), scriptPath(v.verb) + "\n1\nweb\nOC_ROOT=" + root_.string() +
                                        "\nOC_HOME=" + home_.string() + "\n" + cwd_.string() +
                                        "\nstdin=\n");
    }
}

TEST_F(ScriptTest, AllApplicationsIgnoresAName) {
    for (const Verb& v : kVerbs) {
        // The project has no nextcloud app, yet the run succeeds and the script receives --all
        // alone, so the name is neither looked up nor passed on.
        Outcome o = ostra(with({"app", v.verb, "--all", "nextcloud"}, v), "", env_);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "\n=== " + v.headerAll +
                             " ===\n\n"
                             "INFO: Running application " +
                             v.verb +
                             " script...\nprogress 50%\n"
                             "SUCCESS: All applications " +
                             v.participle + " successfully\n");
        EXPECT_THAT(received(v.verb), ::testing::StartsWith(scriptPath(v.verb) + "\n1\n--all\n"));
    }
}

TEST_F(ScriptTest, Failures) {
    // The order inside the loop matters: the script is first replaced by a failing one and then
    // removed, so cases that need it in place come earlier.
    for (const Verb& v : kVerbs) {
        SCOPED_TRACE(v.verb);
        std::string failed = "application " + v.verb + " failed: ";
        // Run outside the project and without OC_ROOT, so the missing name has to be reported
        // ahead of either of those.
        Outcome noName = runOstra({"app", v.verb}, dir_);
        EXPECT_EQ(errorField(noName.err), "app name required or use --all flag");

        // Restore gets no --force and no input here, so OC_ROOT must be checked before the
        // question is asked; otherwise the error would be about reading the confirmation.
        Outcome noRoot = ostra({"app", v.verb, "web"});
        EXPECT_EQ(errorField(noRoot.err), "OC_ROOT not set. Ostra Zirer installation not found");

        Outcome notAdded = ostra(with({"app", v.verb, "other"}, v), "", env_);
        EXPECT_EQ(errorField(notAdded.err),
                  "app 'other' not found in project. Run 'ostra app add other' first");

        Outcome noBash = ostra(with({"app", v.verb, "web"}, v), "",
                               {{"OC_ROOT", root_.string()}, {"PATH", "/nonexistent"}});
        EXPECT_EQ(errorField(noBash.err), failed + "tool bash not installed");

        // The script's usual note precedes the new text on standard error, so the failure message
        // has to quote both lines in that order.
        script(v.verb, "echo 'disk full' >&2; exit 1");
        Outcome broken = ostra(with({"app", v.verb, "web"}, v), "", env_);
        EXPECT_EQ(broken.status, 1);
        EXPECT_EQ(errorField(broken.err), failed + "executing bash [" + scriptPath(v.verb) +
                                              " web]: exit status 1\nstderr: note\ndisk full\n");
        // Shown as it ran, and its standard error kept for the failure message as well.
        EXPECT_THAT(broken.out, HasSubstr("script...\nprogress 50%\n"));
        EXPECT_THAT(broken.err, ::testing::StartsWith("note\ndisk full\n"));

        fs::remove(scriptPath(v.verb));
        Outcome noScript = ostra(with({"app", v.verb, "web"}, v), "", env_);
        EXPECT_EQ(errorField(noScript.err),
                  "app " + v.verb + " script not found at " + scriptPath(v.verb));
        for (const Outcome* o : {&noName, &noRoot, &notAdded, &noBash, &broken, &noScript})
            EXPECT_EQ(o->status, 1);
    }
}

// Restore replaces data: it asks as delete does, and hands a chosen snapshot on.
TEST_F(ScriptTest, RestoreAsksFirstAndPassesTheSnapshot) {
    // Declining is a normal outcome with status 0. The warning goes to standard error and the
    // question to standard output, where the reply's INFO line follows it directly because the
    // question ends without a newline.
    Outcome no = ostra({"app", "restore", "web"}, "n\n", env_);
    EXPECT_EQ(no.status, 0) << no.err;
    EXPECT_EQ(no.err, "WARNING: This will replace the data of app 'web' with its backup\n");
    EXPECT_THAT(
        no.out,
        HasSubstr("Are you sure you want to restore app 'web'? (y/N): INFO: Restore cancelled\n"));
    EXPECT_FALSE(fs::exists(rec_ / "restore"));

    // Input that ends before an answer is an error and not a refusal, so an unattended run does
    // not report success without having restored anything.
    Outcome closed = ostra({"app", "restore", "--all"}, "", env_);
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(errorField(closed.err), "failed to read confirmation: EOF");
    EXPECT_FALSE(fs::exists(rec_ / "restore"));

    // Blanks around the answer and its letter case are ignored. The script then gets three
    // arguments: the name, the flag and the ID.
    Outcome yes = ostra({"app", "restore", "web", "--snapshot", "4f2a9c1e"}, " Yes \n", env_);
    ASSERT_EQ(yes.status, 0) << yes.err;
    EXPECT_THAT(received("restore"),
                ::testing::StartsWith(scriptPath("restore") + "\n3\nweb\n--snapshot\n4f2a9c1e\n"));

    // The word after --snapshot is taken as its value even when it looks like a flag. The
    // letters-and-digits rule then rejects it, so the script cannot receive it as an option.
    Outcome bad = ostra({"app", "restore", "web", "--force", "--snapshot", "--all"}, "", env_);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(errorField(bad.err),
              "invalid snapshot ID '--all': letters and digits only, at most 64");
}

}  // namespace
}  // namespace ostra::test
