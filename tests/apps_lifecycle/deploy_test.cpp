// ostra app deploy: the rendered copy, the secret, the apply, and every way it stops early.

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

using ::testing::StartsWith;

// Sets up an app that deploys without trouble: enabled, with its secrets present and templates
// that render. A test then changes the one piece it is about. `app_` is the source tree and
// `processed_` the rendered copy that kubectl is pointed at.
class DeployTest : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        fake("kubectl");
        app_ = home_ / "apps/web";
        processed_ = home_ / ".ostracloud/processed/web";
        standardFiles();
    }

    // Can be called again to undo a test's edits to these five files. It overwrites them but
    // removes nothing, so files a test has added stay until the test deletes them.
    void standardFiles() {
        writeFile(home_ / "config.yaml",
                  "apps:\n  web:\n    enabled: true\n    replicas: 2\n    version: '1.0'\n"
                  "cloud:\n  domain: example.org\n");
        // The port is a YAML number on purpose: it has to end up in the secret as the text `8080`.
        writeFile(home_ / "secrets.yaml", "web:\n  password: s3cret\n  port: 8080\n");
        // `web.password` is listed twice, yet it must give one key, so the three entries make a
        // secret of two keys. The version line shows that the manifest is rendered like other
        // templates.
        file("manifest.yaml",
             "name: web\nversion: '{{ .config.apps.web.version }}'\n"
             "requiredSecrets:\n  - web.password\n  - web.port\n  - web.password\n");
        file("kustomization.yaml", "resources:\n  - deploy.yml\n");
        // Reads settings in both supported ways, by field path and through the `config` function
        // with a dotted name.
        file("deploy.yml",
             "replicas: {{ .config.apps.web.replicas }}\nhost: {{ config \"cloud.domain\" }}\n");
    }

    // Creates missing parent directories first. The mode is explicit because tests compare the
    // permission bits of the rendered copy with those given here.
    void file(const std::string& rel, const std::string& text, mode_t mode = 0644) {
        fs::create_directories((app_ / rel).parent_path());
        external::testing::writeFile(app_ / rel, text, mode);
    }

    fs::path app_, processed_;
};

TEST_F(DeployTest, RendersTheTreeReplacesTheSecretAndApplies) {
    // Neither the upper-case extension nor `.sh` makes a file a template, so the braces in this
    // file and the next must come through unchanged.
    file("NOTES.YAML", "{{ copied as it is }}\n");
    file("bin/start.sh", "#!/bin/sh\necho {{ raw }}\n", 0755);
    // Once rendered, this file holds the password in clear text, so its 0600 has to carry over to
    // the copy.
    file("conf/secret.yaml", "pw: {{ .secrets.web.password }}\n", 0600);
    ::chmod((app_ / "conf").c_str(), 0750);
    // What an earlier deploy left goes; a too open parent is closed.
    writeFile(processed_ / "old.yaml", "stale\n");
    ::chmod(processed_.parent_path().c_str(), 0755);

    Outcome o = ostra({"app", "deploy", "web"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "\n=== Deploying Application ===\n\n"
              "INFO: App: web\n"
              "INFO: Processing templates...\n"
              "INFO: Deploying secrets...\n"
              "SUCCESS: Secrets deployed\n"
              "INFO: Deploying to cluster...\n"
              "SUCCESS: App 'web' deployed successfully\n"
              "INFO: \n"
              "INFO: Monitor deployment:\n"
              "INFO:   kubectl get pods -n web\n"
              "INFO:   kubectl logs -f deployment/web -n web\n");
    EXPECT_EQ(o.err, "");

    // The secret is replaced by a delete and a create, so keys from an earlier deploy do not
    // linger, and `--ignore-not-found=true` covers the first deploy. The rendered tree is applied
    // last, when the secret it may refer to is there.
    EXPECT_EQ(
        calls(),
        (std::vector<Args>{
            {"apply", "-f", "-"},
            {"delete", "secret", "web-secrets", "--namespace", "web", "--ignore-not-found=true"},
            {"create", "-f", "-", "--namespace", "web"},
            {"apply", "-k", processed_.string()},
        }));
    // The values travel on standard input only; one key per dot path, numbers as decimal text.
    // The namespace exists before its secret is made.
    EXPECT_EQ(run(1).input,
              "{\"apiVersion\":\"v1\",\"kind\":\"Namespace\",\"metadata\":{\"name\":\"web\"}}\n");
    // Secret data is base64 of the text: `s3cret` becomes `czNjcmV0`, and the number 8080 is
    // encoded as its four digits, giving `ODA4MA==`. The repeated `web.password` appears once.
    EXPECT_EQ(run(3).input,
              "{\"apiVersion\":\"v1\",\"kind\":\"Secret\",\"metadata\":{\"name\":\"web-secrets\","
              "\"namespace\":\"web\"},\"type\":\"Opaque\",\"data\":{\"web.password\":\"czNjcmV0\","
              "\"web.port\":\"ODA4MA==\"}}\n");

    EXPECT_EQ(readAll(processed_ / "deploy.yml"), "replicas: 2\nhost: example.org\n");
    EXPECT_EQ(readAll(processed_ / "manifest.yaml"),
              "name: web\nversion: '1.0'\n"
              "requiredSecrets:\n  - web.password\n  - web.port\n  - web.password\n");
    EXPECT_EQ(readAll(processed_ / "conf/secret.yaml"), "pw: s3cret\n");
    EXPECT_EQ(readAll(processed_ / "NOTES.YAML"), "{{ copied as it is }}\n");
    EXPECT_EQ(readAll(processed_ / "bin/start.sh"), "#!/bin/sh\necho {{ raw }}\n");
    // The rendered directory is replaced as a whole, not written over, so a file no longer in the
    // source cannot stay behind in what gets applied.
    EXPECT_FALSE(fs::exists(processed_ / "old.yaml"));

    // The parent was opened to 0755 above and must be closed again. That keeps other users away
    // from rendered files that are themselves readable, such as `deploy.yml` with 0644.
    EXPECT_EQ(modeOf(processed_.parent_path()), 0700);
    EXPECT_EQ(modeOf(processed_ / "bin/start.sh"), 0755);
    EXPECT_EQ(modeOf(processed_ / "conf/secret.yaml"), 0600);
    EXPECT_EQ(modeOf(processed_ / "conf"), 0750);
    EXPECT_EQ(modeOf(processed_ / "deploy.yml"), 0644);
}

// The application directory may be a link to a checkout elsewhere; a link inside to a file
// of the tree is read through and keeps its target's bits.
TEST_F(DeployTest, LinkedApplicationDirectory) {
    fs::path checkout = dir_ / "checkout";
    // Moves the standard files out of the project and leaves a link in their place, so the root of
    // the tree is itself a symbolic link.
    fs::rename(app_, checkout);
    fs::create_directory_symlink(checkout, app_);
    fs::create_directories(checkout / "common");
    // The mode 0640 differs from the 0644 of the standard files, so finding it on the copy shows
    // that the bits came from the link's target.
    external::testing::writeFile(checkout / "common/shared.yaml",
                                 "domain: {{ .config.cloud.domain }}\n", 0640);
    // The target is relative and is resolved from the directory holding the link, so it stays
    // inside the tree. The `FailuresStopBeforeTheClusterIsTouched` test covers a link that leads
    // out.
    fs::create_symlink("common/shared.yaml", checkout / "shared.yaml");
    Outcome o = ostra({"app", "deploy", "web"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readAll(processed_ / "deploy.yml"), "replicas: 2\nhost: example.org\n");
    EXPECT_EQ(readAll(processed_ / "shared.yaml"), "domain: example.org\n");
    EXPECT_EQ(modeOf(processed_ / "shared.yaml"), 0640);
}

TEST_F(DeployTest, DryRunRendersAndChangesNothingInTheCluster) {
    Outcome o = ostra({"app", "deploy", "web", "--dry-run"});
    ASSERT_EQ(o.status, 0) << o.err;
    // A dry run makes no namespace and no secret. The one call left is the apply, which kubectl
    // simulates on the client side; the rendered copy is still written, because kubectl reads it.
    EXPECT_EQ(calls(),
              (std::vector<Args>{{"apply", "-k", processed_.string(), "--dry-run=client"}}));
    // Two keys are announced for three manifest entries, since the repeated path counts once.
    EXPECT_THAT(o.out, HasSubstr("INFO: Processing templates...\n"
                                 "INFO: Would deploy secrets: web-secrets with 2 keys\n"
                                 "INFO: Deploying to cluster...\n"
                                 "SUCCESS: Dry run completed - no changes made\nINFO: \n"));
    EXPECT_EQ(readAll(processed_ / "deploy.yml"), "replicas: 2\nhost: example.org\n");

    // It checks the secrets as a deploy does, so a dry run that passes is one that would.
    writeFile(home_ / "secrets.yaml", "web:\n  password: s3cret\n");
    Outcome missing = ostra({"app", "deploy", "web", "--dry-run", "--no-validate"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(errorField(missing.err), "deploying secrets: required secret 'web.port' not found");
    // The one run is the first dry run's apply; the second command stopped at the missing secret
    // before reaching kubectl.
    EXPECT_EQ(runs(), 1);
}

TEST_F(DeployTest, WithoutRequiredSecretsOnlyApplies) {
    file("manifest.yaml", "name: web\n");
    Outcome o = ostra({"app", "deploy", "web", "--force"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The namespace call is part of the secrets step, so without required secrets it is left out
    // as well.
    EXPECT_EQ(calls(), (std::vector<Args>{{"apply", "-k", processed_.string()}}));
    // Leaving off the first letter makes the test match both `Secrets` and `secrets`.
    EXPECT_THAT(o.out, ::testing::Not(HasSubstr("ecrets")));
}

// Only the YAML boolean true deploys; anything else ends successfully with a hint.
TEST_F(DeployTest, NotEnabledEndsSuccessfullyWithAHint) {
    // A missing file and a missing `enabled` key both count as not configured. A key that is there
    // with another value than the boolean counts as disabled, which includes the text `'true'` and
    // the number 1.
    struct Case {
        const char* config;  // nullptr: no config.yaml
        const char* warning;
    } cases[] = {
        {nullptr, "WARNING: App 'web' is not configured\n"},
        {"apps:\n  web:\n    replicas: 2\n", "WARNING: App 'web' is not configured\n"},
        {"apps:\n  web:\n    enabled: false\n", "WARNING: App 'web' is disabled\n"},
        {"apps:\n  web:\n    enabled: 'true'\n", "WARNING: App 'web' is disabled\n"},
        {"apps:\n  web:\n    enabled: 1\n", "WARNING: App 'web' is disabled\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no config.yaml");
        if (c.config)
            writeFile(home_ / "config.yaml", c.config);
        else
            fs::remove(home_ / "config.yaml");
        Outcome o = ostra({"app", "deploy", "web", "--no-validate"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, c.warning);
        EXPECT_EQ(o.out,
                  "\n=== Deploying Application ===\n\nINFO: App: web\n"
                  "INFO: Run: ostra config set apps.web.enabled true\n");
        // The flag is read before anything is rendered, so an app that is not enabled leaves no
        // copy on disk.
        EXPECT_FALSE(fs::exists(processed_));
    }
    EXPECT_EQ(runs(), 0);
}

TEST_F(DeployTest, FailuresStopBeforeTheClusterIsTouched) {
    std::string secretsPath = (home_ / "secrets.yaml").string();
    // `setup` runs after the standard files are restored, so it breaks one piece of a working app.
    // `prefix` is set where the message goes on with text the test does not pin down, such as the
    // YAML parser's own words.
    struct Case {
        const char* what;
        std::function<void()> setup;
        Args args;
        std::string error;  // the whole text, or its start when prefix is set
        bool prefix;
        std::vector<Args> calls;
    } cases[] = {
        {"not added",
         [] {},
         {"app", "deploy", "other"},
         "app 'other' not found in project. Run 'ostra app add other' first",
         false,
         {}},
        {"invalid name",
         [] {},
         {"app", "deploy", "../web"},
         "invalid app name \"../web\"",
         true,
         {}},
        {"rendered copies' directory is a file",
         [&] { writeFile(home_ / ".ostracloud/processed", "not a directory\n"); },
         {"app", "deploy", "web"},
         "processing templates: mkdir " + processed_.parent_path().string() + ": not a directory",
         false,
         {}},
        {"link out of the tree",
         [&] { fs::create_symlink("/etc/hostname", app_ / "leak.yaml"); },
         {"app", "deploy", "web"},
         "processing templates: " + (app_ / "leak.yaml").string() +
             ": symbolic link to /etc/hostname leads "
             "outside " +
             app_.string(),
         false,
         {}},
        {"template fails",
         [&] { file("deploy.yml", "{{ .x | nosuchfunc }}\n"); },
         {"app", "deploy", "web"},
         "processing templates: processing template deploy.yml: parsing template: template: ostra:1: "
         "function \"nosuchfunc\" not defined",
         false,
         {}},
        {"no secrets.yaml",
         [&] { fs::remove(secretsPath); },
         {"app", "deploy", "web"},
         "processing templates: creating template engine: loading secrets: ",
         true,
         {}},
        {"secret missing",
         [&] { file("manifest.yaml", "requiredSecrets: [web.password, web.nope]\n"); },
         {"app", "deploy", "web"},
         "deploying secrets: required secret 'web.nope' not found",
         false,
         {}},
        {"empty secret path",
         [&] { file("manifest.yaml", "requiredSecrets: ['']\n"); },
         {"app", "deploy", "web"},
         "deploying secrets: required secret '' not found",
         false,
         {}},
        {"manifest not YAML",
         [&] { file("manifest.yaml", "requiredSecrets: [a\n"); },
         {"app", "deploy", "web"},
         "deploying secrets: parsing manifest: yaml: ",
         true,
         {}},
        {"requiredSecrets not a list",
         [&] { file("manifest.yaml", "requiredSecrets: web.password\n"); },
         {"app", "deploy", "web"},
         "deploying secrets: parsing manifest: requiredSecrets is not a list of texts",
         false,
         {}},
    };
    for (const Case& c : cases) {
        // The order matters: first the standard files return, then the rendered copies go, then
        // the case makes its change.
        standardFiles();
        // Needed between cases because one of them puts a regular file where this directory
        // belongs, which would make the later ones fail with its error.
        fs::remove_all(home_ / ".ostracloud/processed");
        SCOPED_TRACE(c.what);
        c.setup();
        int before = runs();
        // Past the check of config.yaml, which stops several of these earlier.
        Args args = c.args;
        args.push_back("--no-validate");
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, 1);
        if (c.prefix) {
            EXPECT_THAT(errorField(o.err), StartsWith(c.error));
        } else {
            EXPECT_EQ(errorField(o.err), c.error);
        }
        // No call is made even in the `web.nope` case, where `web.password` comes first and is
        // found. The secrets are therefore all looked up before the namespace is created.
        EXPECT_EQ(runs(), before);
        // Nothing half-rendered is left behind.
        if (std::string(c.what) == "template fails") {
            // Neither the target nor a partly written neighbour may remain. The parent directory
            // does exist, since rendering had begun, and has to be empty.
            EXPECT_FALSE(fs::exists(processed_));
            EXPECT_THAT(listDir(processed_.parent_path()), ::testing::IsEmpty());
        }
        // `standardFiles` does not delete this link, and it would stop the following cases.
        // `fs::remove` takes away the link, not the file it points to, and does nothing when there
        // is no link.
        fs::remove(app_ / "leak.yaml");
    }
}

TEST_F(DeployTest, ClusterFailures) {
    // The secret cannot be made: nothing is applied.
    fake("kubectl",
         "if [ \"$1\" = create ]; then echo 'namespaces \"web\" not found' >&2; exit 1; fi");
    Outcome o = ostra({"app", "deploy", "web"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "deploying secrets: creating secret: creating secret: executing kubectl [create -f - "
              "--namespace web]: exit status 1\nstderr: namespaces \"web\" not found\n");
    // The three runs are the namespace apply, the delete of the old secret and the create that
    // fails.
    EXPECT_EQ(runs(), 3);

    // The script tests two words because the namespace is also made with `apply`, as `apply -f -`.
    // Testing the first word alone would fail the deploy at that earlier step.
    fake("kubectl", "if [ \"$1 $2\" = 'apply -k' ]; then echo boom >&2; exit 1; fi");
    o = ostra({"app", "deploy", "web"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "deploying with kubectl: applying kustomize: executing kubectl [apply -k " +
                  processed_.string() + "]: exit status 1\nstderr: boom\n");
    // The second deploy adds four runs to the three above: namespace, secret delete, secret create
    // and the failing `apply -k`.
    EXPECT_EQ(runs(), 7);
}

TEST_F(DeployTest, MissingProjectOrKubectl) {
    // Runs the command from a directory that is not a project; clearing the field below returns to
    // the project.
    cwd_ = dir_;
    Outcome o = ostra({"app", "deploy", "web"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(
        errorField(o.err),
        "this command requires a Ostra Zirer project directory. Run 'ostra setup scaffold' to "
        "create one, or run from within an existing project");
    cwd_.clear();
    // Checked before the enabled flag is read, so also for a disabled application.
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: false\n");
    // A search path without kubectl has to give the error about tools, not the hint that the app
    // is disabled.
    o = ostra({"app", "deploy", "web"}, "", {{"PATH", "/nonexistent"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err), "required tools not available: missing required tools: [kubectl]");
}

}  // namespace
}  // namespace ostra::test
