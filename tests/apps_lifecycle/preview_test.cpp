// ostra app deploy --diff | --render: a deploy shown, nothing changed.

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

using ::testing::StartsWith;

// Runs the deploy command in its two preview modes against a scripted kubectl, then checks the
// output, the exit status and the kubectl calls that were made. The set-up writes a project with
// one app whose ConfigMap takes a value from the configuration. A test installs the fake kubectl,
// runs ostra and reads the recorded calls back, so the fake has to be scripted before ostra
// starts. Tests that compare built objects need a real kubectl behind the fake's kustomize branch,
// and are skipped where none is found.
class PreviewTest : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        realKubectl_ = findReal("kubectl");
        app_ = home_ / "apps/web";
        writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: true\n    replicas: 2\n");
        writeFile(home_ / "secrets.yaml", "web:\n  password: s3cret\n");
        file("manifest.yaml", "name: web\nrequiredSecrets: [web.password]\n");
        file("kustomization.yaml", "namespace: web\nresources:\n  - deploy.yml\n");
        // The template reads the replica count that config.yaml sets to 2, so a built ConfigMap
        // has to show replicas: "2". The quotes keep it a string, which ConfigMap data requires.
        file("deploy.yml",
             "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: web-settings\n"
             "data:\n  replicas: \"{{ .config.apps.web.replicas }}\"\n");
    }

    // A kubectl whose namespace lookup, diffs and kustomize are scripted; kustomize is the
    // machine's own when it has one.
    void scriptedKubectl(bool namespaceExists, int diffStatus) {
        // With no real kubectl the branch exits 5, so a test that reaches it cannot pass by
        // accident. Otherwise exec replaces the shell, and the real tool's output and status come
        // through unchanged.
        std::string kustomize =
            realKubectl_.empty() ? "exit 5" : "exec '" + realKubectl_ + "' \"$@\"";
        // The diff branch echoes its second argument, so the output tells the -k call from the -f
        // call, and both end with diffStatus. A missing namespace is an empty answer with status
        // 0, which is how kubectl behaves under --ignore-not-found.
        fake("kubectl",
             "case \"$1\" in\n"
             "  get) " +
                 std::string(namespaceExists ? "echo namespace/web" : "true") +
                 ";;\n"
                 "  diff) echo \"diff of $2\"; exit " +
                 std::to_string(diffStatus) +
                 ";;\n"
                 "  kustomize) " +
                 kustomize +
                 ";;\n"
                 "esac");
    }

    // Looks in fixed directories and not along PATH, where the fake comes first: finding the fake
    // here would make its kustomize branch call itself. An empty result means no executable was
    // found.
    static std::string findReal(const std::string& name) {
        for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
            std::string p = dir + name;
            if (::access(p.c_str(), X_OK) == 0) return p;
        }
        return "";
    }

    void file(const std::string& rel, const std::string& text) {
        fs::create_directories((app_ / rel).parent_path());
        external::testing::writeFile(app_ / rel, text);
    }

    // Nothing of the secret on any argument list, and the project's rendered copy untouched.
    void expectNothingLeaked() {
        // Both spellings are searched for because a Secret manifest carries its values in base64,
        // so looking for the plain text alone would miss one passed on a command line.
        for (const Args& args : calls()) {
            for (const std::string& a : args) {
                EXPECT_THAT(a, ::testing::Not(HasSubstr("s3cret")));
                EXPECT_THAT(a, ::testing::Not(HasSubstr("czNjcmV0")));  // its base64
            }
        }
        // fs::is_empty throws on a path that does not exist, so the second check also requires the
        // parent directory to be there.
        EXPECT_FALSE(fs::exists(home_ / ".ostracloud/processed/web"));
        EXPECT_TRUE(fs::is_empty(home_ / ".ostracloud/processed"));  // the scratch copy is gone
    }

    fs::path app_;
    std::string realKubectl_;
};

// kubectl diff exits 0 for no difference, 1 for a difference and above 1 for an error. Under
// --exit-code a difference becomes 2, which leaves 1 to mean failure: kubectl's 1 turns into 2,
// while its 3 turns into 1. Without the flag a difference counts as success.
TEST_F(PreviewTest, DiffExitStatusFollowsKubectl) {
    struct Case {
        int kubectlStatus;
        bool exitCode;
        int status;
    } cases[] = {
        {0, false, 0}, {0, true, 0}, {1, false, 0}, {1, true, 2},
        {2, false, 1}, {2, true, 1}, {3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kubectlStatus) + (c.exitCode ? " --exit-code" : ""));
        // Restarts the fake's run numbering, so that calls() and run(3) below mean this case's
        // runs and not those of the cases before it.
        fs::remove(rec_ / "count");
        scriptedKubectl(true, c.kubectlStatus);
        Args args{"app", "deploy", "web", "--diff"};
        if (c.exitCode) args.push_back("--exit-code");
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.status == 1) {
            // The fake prints its diff line before it exits with 2 or 3, so the empty output shows
            // that the text of a failed diff is held back.
            EXPECT_THAT(errorField(o.err),
                        HasSubstr("exit status " + std::to_string(c.kubectlStatus)));
            EXPECT_EQ(o.out, "");
            continue;
        }
        // kubectl's diff alone: the objects' and the Secret's.
        EXPECT_EQ(o.out, "diff of -k\ndiff of -f\n");
        // The namespace lookup has to come first, since its answer decides whether kubectl diff
        // can be used at all. The directory given after -k is left unchecked.
        std::vector<Args> all = calls();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0], (Args{"get", "namespace", "web", "--ignore-not-found", "-o", "name"}));
        EXPECT_EQ(all[1][0], "diff");
        EXPECT_EQ(all[1][1], "-k");
        EXPECT_EQ(all[2], (Args{"diff", "-f", "-"}));
        // The Secret goes on standard input, as deploy creates it.
        EXPECT_THAT(run(3).input, HasSubstr("\"kind\":\"Secret\""));
        EXPECT_THAT(run(3).input, HasSubstr("\"web.password\":\"czNjcmV0\""));
        expectNothingLeaked();
    }
}

TEST_F(PreviewTest, MissingNamespaceShowsEveryObjectAsNew) {
    if (realKubectl_.empty()) GTEST_SKIP() << "kubectl is not installed: kustomize cannot build";
    for (bool exitCode : {false, true}) {
        fs::remove(rec_ / "count");
        scriptedKubectl(false, 0);
        Args args{"app", "deploy", "web", "--diff"};
        if (exitCode) args.push_back("--exit-code");
        Outcome o = ostra(args);
        // Every object is new, which counts as a difference, so --exit-code gives 2 here although
        // no kubectl diff ran to report one.
        EXPECT_EQ(o.status, exitCode ? 2 : 0) << o.err;
        EXPECT_EQ(o.err,
                  "WARNING: namespace \"web\" does not exist yet: every object would be created\n");
        // ostra writes this diff itself. The hunk lengths count the added lines, 7 for the
        // ConfigMap and 8 for the Secret, and the Secret's value is masked while its key stays
        // visible.
        EXPECT_EQ(
            o.out,
            "diff -u -N /dev/null v1.ConfigMap.web.web-settings\n"
            "--- /dev/null\n+++ v1.ConfigMap.web.web-settings\n@@ -0,0 +1,7 @@\n"
            "+apiVersion: v1\n+data:\n+  replicas: \"2\"\n+kind: ConfigMap\n+metadata:\n"
            "+  name: web-settings\n+  namespace: web\n"
            "diff -u -N /dev/null v1.Secret.web.web-secrets\n"
            "--- /dev/null\n+++ v1.Secret.web.web-secrets\n@@ -0,0 +1,8 @@\n"
            "+apiVersion: v1\n+kind: Secret\n+metadata:\n+  name: web-secrets\n+  namespace: web\n"
            "+type: Opaque\n+data:\n+  web.password: '***'\n");
        // No kubectl diff runs: it would fail on the missing namespace.
        for (const Args& a : calls()) EXPECT_NE(a[0], "diff");
        expectNothingLeaked();
    }
}

TEST_F(PreviewTest, RenderPrintsTheBuiltObjects) {
    if (realKubectl_.empty()) GTEST_SKIP() << "kubectl is not installed: kustomize cannot build";
    scriptedKubectl(true, 0);
    Outcome o = ostra({"app", "deploy", "web", "--render"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "apiVersion: v1\ndata:\n  replicas: \"2\"\nkind: ConfigMap\nmetadata:\n"
              "  name: web-settings\n  namespace: web\n");
    // One kustomize call and nothing else: rendering needs no namespace lookup, and the output
    // above holds no Secret.
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0][0], "kustomize");
    expectNothingLeaked();
}

TEST_F(PreviewTest, FlagsThatDoNotGoTogether) {
    scriptedKubectl(true, 0);
    struct Case {
        Args args;
        const char* error;
    } cases[] = {
        {{"--diff", "--render"}, "--diff and --render cannot be used together"},
        {{"--exit-code"}, "--exit-code needs --diff"},
        {{"--render", "--exit-code"}, "--exit-code needs --diff"},
        {{"--diff", "--dry-run"}, "--dry-run cannot be used with --diff or --render"},
    };
    for (const Case& c : cases) {
        Args args{"app", "deploy", "web"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_EQ(o.out, "");
    }
    // Checked once after the loop, so it covers all four cases: a bad combination is refused
    // before any tool runs.
    EXPECT_EQ(runs(), 0);
}

TEST_F(PreviewTest, AnInvalidConfigurationStopsBeforeKubectl) {
    scriptedKubectl(true, 0);
    // Replaces the configuration from the set-up. The quotes make the value a YAML string, and it
    // sits on the third line, which is the position the error has to give.
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: 'yes'\n");
    Outcome o = ostra({"app", "deploy", "web", "--diff"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(
        o.err,
        StartsWith("ERROR: apps.web.enabled: expected a boolean, found \"yes\" (config.yaml:3)\n"));
    EXPECT_EQ(runs(), 0);
}

}  // namespace
}  // namespace ostra::test
