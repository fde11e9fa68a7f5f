// ostra cluster config generate against a fake talosctl.

#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

class ConfigGenerate : public ProjectTest {
protected:
    // Only composes the path and creates nothing, so a test can also use it to check that the
    // directory is absent.
    fs::path generated() const { return home_ / ".ostracloud/setup/cluster-nodes/generated"; }
    // A talosctl that writes what the real one writes into its working directory.
    void writingTalosctl(const std::string& extra = "") {
        // The script's $2 is the word after gen: "gen secrets" writes secrets.yaml, "gen config"
        // creates three empty files. extra comes after esac, so an exit placed there gives a run
        // that fails with its files already written.
        fake(
            "talosctl",
            "case \"$2\" in secrets) echo s > secrets.yaml;; config) touch controlplane.yaml worker.yaml talosconfig;; esac\n" +
                extra);
    }
};

TEST_F(ConfigGenerate, GeneratesInTheDirectoryWithBothRuns) {
    writingTalosctl();
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes: [{ip: 10.0.0.1, role: controlplane}]\n");
    Outcome o = ostra({"cluster", "config", "generate"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Runs are numbered from 1, and both must exist before run(1) and run(2) are looked at, hence
    // the ASSERT.
    ASSERT_EQ(runs(), 2);
    // The secrets run has to come first: the second run names secrets.yaml by a relative path,
    // which resolves only because both share one working directory.
    EXPECT_EQ(run(1).args, (std::vector<std::string>{"gen", "secrets"}));
    EXPECT_EQ(run(2).args,
              (std::vector<std::string>{"gen", "config", "--with-secrets", "secrets.yaml", "home",
                                        "https://10.0.0.100:6443"}));
    EXPECT_EQ(run(1).cwd, generated().string());
    EXPECT_EQ(run(2).cwd, generated().string());
    // Warnings go to standard error, while the progress lines checked next go to standard output.
    EXPECT_TRUE(contains(o.err, "WARNING: Removing existing secrets directory...\n"));
    EXPECT_TRUE(inOrder(
        o.out, {"\n=== Talos Cluster Configuration Generation ===\n\n",
                "INFO: Generating new cluster secrets...\n",
                "INFO: Generating initial cluster configuration...\n", "INFO: Cluster name: home\n",
                "INFO: Control plane endpoint: https://10.0.0.100:6443\n",
                "SUCCESS: Cluster configuration generation completed!\n",
                "INFO: Generated files in: " + generated().string() + "\n",
                "INFO:   - controlplane.yaml  # Control plane node configuration\n",
                "INFO:   - worker.yaml        # Worker node configuration\n",
                "INFO:   - talosconfig        # Talos client configuration\n",
                "INFO:   - secrets.yaml       # Cluster secrets\n"}));

    // A filled directory is left alone, whatever it holds; the settings are not even read.
    config("cluster: {}\n");
    Outcome again = ostra({"cluster", "config", "generate"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The count runs on across calls, so still 2 means that the second command started no
    // talosctl.
    EXPECT_EQ(runs(), 2);
    EXPECT_TRUE(contains(again.out, "SUCCESS: Cluster configuration already exists in " +
                                        generated().string() +
                                        "\nINFO: Skipping cluster configuration generation\n"));
}

TEST_F(ConfigGenerate, DefaultNameAndBracketedIpv6Endpoint) {
    writingTalosctl();
    config("cluster:\n  name: \"\"\n  vip: fd00::10\n");
    Outcome o = ostra({"cluster", "config", "generate"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(
        contains(o.err, "WARNING: Config 'cluster.name' not set, using default: ostra-cluster\n"));
    EXPECT_TRUE(contains(o.out, "INFO: Control plane endpoint: https://[fd00::10]:6443\n"));
    EXPECT_EQ(run(2).args,
              (std::vector<std::string>{"gen", "config", "--with-secrets", "secrets.yaml",
                                        "ostra-cluster", "https://[fd00::10]:6443"}));
}

// A project whose cluster.nodes is a mapping keeps working; cluster.vip wins over the older
// path, with a warning naming it.
TEST_F(ConfigGenerate, OlderMappingShapeStillReads) {
    struct Case {
        const char* config;
        const char* endpoint;
        bool warned;
    } cases[] = {
        {"cluster:\n  nodes:\n    control:\n      vip: 10.0.0.7\n", "https://10.0.0.7:6443", false},
        {"cluster:\n  vip: ''\n  nodes:\n    control:\n      vip: 10.0.0.7\n",
         "https://10.0.0.7:6443", false},
        {"cluster:\n  vip: 10.0.0.8\n  nodes:\n    control:\n      vip: 10.0.0.7\n",
         "https://10.0.0.8:6443", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // Without this the second case would find the directory filled by the first, skip
        // generation and print no endpoint line.
        fs::remove_all(home_ / ".ostracloud/setup");
        writingTalosctl();
        config(c.config);
        Outcome o = ostra({"cluster", "config", "generate"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(
            contains(o.out, std::string("INFO: Control plane endpoint: ") + c.endpoint + "\n"));
        // Comparing with the flag checks both directions: the warning must also be missing where
        // it does not apply.
        EXPECT_EQ(contains(o.err,
                           "WARNING: Both cluster.vip and cluster.nodes.control.vip are set; using "
                           "cluster.vip (remove cluster.nodes.control.vip)\n"),
                  c.warned);
    }
}

// Each case in the table stops before talosctl is started. dirLeft shows how far the command got:
// the tool check comes before the directory is made, the checks of the settings come after it.
TEST_F(ConfigGenerate, Failures) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.yaml
        bool talosctl;
        std::string error;
        bool dirLeft;  // the generated directory exists afterwards (empty)
    };
    // The cases also fix the order in which settings are read. "numeric name" has no VIP either,
    // yet the error is about cluster.name, so the name is read first; "numeric VIP" has no name,
    // gets the default and fails on the VIP.
    const Case cases[] = {
        {"no talosctl", "cluster: {}\n", false,
         "required tools not available: missing required tools: [talosctl]", false},
        {"no config.yaml", nullptr, true, "required configuration 'cluster.vip' not set", true},
        {"empty VIP", "cluster:\n  vip: ''\n  nodes: []\n", true,
         "required configuration 'cluster.vip' not set", true},
        {"empty older VIP", "cluster:\n  nodes:\n    control:\n      vip: ''\n", true,
         "required configuration 'cluster.vip' not set", true},
        {"numeric VIP", "cluster:\n  vip: 10\n", true, "config value 'cluster.vip' is not a string",
         true},
        {"numeric name", "cluster:\n  name: 42\n", true,
         "config value 'cluster.name' is not a string", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both removals give each case a fresh start: dirLeft must reflect this run alone, and the
        // nullptr case must not see the config.yaml of the case before.
        fs::remove_all(home_ / ".ostracloud/setup");
        fs::remove(home_ / "config.yaml");
        if (c.config) config(c.config);
        if (c.talosctl)
            writingTalosctl();
        else
            removeFake("talosctl");
        Outcome o = ostra({"cluster", "config", "generate", "--no-validate"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_EQ(fs::exists(generated()), c.dirLeft);
        if (c.dirLeft) {
            EXPECT_TRUE(fs::is_empty(generated()));
        }
        // The count is not reset between cases, so a run started by an earlier case would show
        // here as well.
        EXPECT_EQ(runs(), 0);
    }
    // A missing config.yaml warns about the name before failing on the VIP.
    fs::remove(home_ / "config.yaml");
    // The last case left the fake talosctl and an empty generated directory in place. Reaching the
    // name warning therefore also shows that an empty directory is not taken for a finished
    // configuration.
    EXPECT_TRUE(contains(ostra({"cluster", "config", "generate"}).err,
                         "WARNING: Config 'cluster.name' not set, using default: ostra-cluster\n"));
}

TEST_F(ConfigGenerate, FailedRunLeavesNothingThatReadsAsFinished) {
    config("cluster:\n  vip: 10.0.0.1\n");
    // The failure comes after the touch, so at exit 3 the directory already holds secrets.yaml and
    // the three files of the config run.
    writingTalosctl("if [ \"$2\" = config ]; then echo 'bad endpoint' >&2; exit 3; fi");
    Outcome o = ostra({"cluster", "config", "generate"});
    EXPECT_EQ(o.status, 1);
    // The error carries the full talosctl command line, its exit status and its standard error.
    // The name in it is the default, because this config sets none.
    EXPECT_EQ(
        errorField(o.err),
        "generating config with secrets: generating config with secrets: executing talosctl [gen config "
        "--with-secrets secrets.yaml ostra-cluster https://10.0.0.1:6443]: exit status 3\nstderr: bad endpoint\n");
    // The whole directory has to go: any file left in it would make the next run report an
    // existing configuration and skip generation.
    EXPECT_FALSE(fs::exists(generated()));

    writingTalosctl();
    EXPECT_EQ(ostra({"cluster", "config", "generate"}).status, 0);
    // Two runs from the failed attempt and two from this one; the secrets are generated again, not
    // reused.
    EXPECT_EQ(runs(), 4);
    EXPECT_TRUE(fs::exists(generated() / "secrets.yaml"));
}

TEST_F(ConfigGenerate, UnlistableDirectoryIsAnErrorNotDeleted) {
    // Only the parent is made, so that a regular file can take the name of the directory.
    fs::create_directories(generated().parent_path());
    writeFile(generated(), "a file where the directory belongs");
    writingTalosctl();
    Outcome o = ostra({"cluster", "config", "generate"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "reading generated directory: open " + generated().string() + ": not a directory");
    // A listing that fails must not be mistaken for an empty directory, which generation would go
    // on to fill.
    EXPECT_TRUE(fs::is_regular_file(generated()));
}

// A talosctl whose machine configurations are shaped like Talos's own, filled from the
// secrets file it is given.
class ConfigDiff : public ConfigGenerate {
protected:
    // Tests of this fixture must not call writingTalosctl(), since it would replace this script
    // with the one that writes empty files.
    void SetUp() override {
        ConfigGenerate::SetUp();
        const std::string fixtures = CLUSTER_FIXTURES;
        // v prints the value of a key below a section of secrets.yaml in the working directory; it
        // does not stop at the next section, so each key asked for must exist in its own. For "gen
        // config --with-secrets secrets.yaml home URL" the name is $5 and the endpoint $6; the two
        // x arguments keep those positions inside render. The worker gets an empty quoted string
        // as its OS key. sed uses | as delimiter because URLs and base64 text contain slashes.
        fake(
            "talosctl",
            "f='" + fixtures +
                "'\n"
                "v() { awk -v s=\"$1:\" -v k=\"$2:\" '$1==s{f=1;next} f&&$1==k{print $2;exit}' secrets.yaml; }\n"
                "render() { sed -e \"s|@TYPE@|$1|\" -e \"s|@NAME@|$5|\" -e \"s|@ENDPOINT@|$6|\""
                " -e \"s|@MACHINE_TOKEN@|$(v trustdinfo token)|\" -e \"s|@OS_CRT@|$(v os crt)|\""
                " -e \"s|@OS_KEY@|$2|\" -e \"s|@CLUSTER_ID@|$(v cluster id)|\""
                " -e \"s|@CLUSTER_SECRET@|$(v cluster secret)|\" -e \"s|@BOOTSTRAP_TOKEN@|$(v secrets bootstraptoken)|\""
                " -e \"s|@SECRETBOX@|$(v secrets secretboxencryptionsecret)|\" -e \"s|@K8S_CRT@|$(v k8s crt)|\""
                " -e \"s|@K8S_KEY@|$(v k8s key)|\" -e \"s|@AGG_CRT@|$(v k8saggregator crt)|\""
                " -e \"s|@AGG_KEY@|$(v k8saggregator key)|\" -e \"s|@SA_KEY@|$(v k8sserviceaccount key)|\""
                " -e \"s|@ETCD_CRT@|$(v etcd crt)|\" -e \"s|@ETCD_KEY@|$(v etcd key)|\" \"$f/machine.yaml.in\"; }\n"
                "case \"$2\" in\n"
                "  secrets) cp \"$f/secrets.yaml\" secrets.yaml;;\n"
                "  config) render controlplane \"$(v os key)\" x x \"$5\" \"$6\" > controlplane.yaml\n"
                "          render worker '\"\"' x x \"$5\" \"$6\" > worker.yaml; echo talos > talosconfig;;\n"
                "esac\n");
    }

    // Every file of the generated directory with its bytes.
    std::map<std::string, std::string> snapshot() const {
        // Being a map, two snapshots compare by name and content whatever order the directory is
        // listed in. The directory must exist, or the iterator throws.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(generated()))
            files[e.path().filename()] = readAll(e.path().string());
        return files;
    }
};

TEST_F(ConfigDiff, ShowsWhatChangesWithSecretsRedactedAndTouchesNothing) {
    config("cluster:\n  name: home\n  nodes:\n    control:\n      vip: 10.0.0.100\n");
    ASSERT_EQ(ostra({"cluster", "config", "generate"}).status, 0);
    // Taken after the real generation and compared after the diff, to prove that --diff wrote
    // nothing into the directory.
    auto before = snapshot();

    // Only the address changes, so each machine configuration differs in exactly one line.
    config("cluster:\n  name: home\n  nodes:\n    control:\n      vip: 10.0.0.200\n");
    Outcome o = ostra({"cluster", "config", "generate", "--diff"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string dir = generated().string();
    const std::string context =
        "@@ -20,7 +20,7 @@\n"
        "     id: <redacted sha256:74a46247dbd55001> # Globally unique identifier for this cluster (base64 encoded random 32 bytes).\n"
        "     secret: <redacted sha256:7dac7aef1f7ca2db> # Shared secret of cluster (base64 encoded random 32 bytes).\n"
        "     controlPlane:\n"
        "-        endpoint: https://10.0.0.100:6443 # Endpoint is the canonical controlplane endpoint, which can be an IP address or a DNS hostname.\n"
        "+        endpoint: https://10.0.0.200:6443 # Endpoint is the canonical controlplane endpoint, which can be an IP address or a DNS hostname.\n"
        "     clusterName: home # Configures the cluster's name.\n"
        "     network:\n"
        "         dnsDomain: cluster.local # The domain used by Kubernetes DNS.\n";
    // The control plane file comes before the worker file; talosconfig and secrets.yaml are
    // unchanged and get no section.
    EXPECT_EQ(o.out, "--- " + dir + "/controlplane.yaml\n+++ regenerated/controlplane.yaml\n" +
                         context + "--- " + dir + "/worker.yaml\n+++ regenerated/worker.yaml\n" +
                         context);
    EXPECT_FALSE(contains(o.err, "ERROR"));
    // No secret of the fixture shows, whatever its place.
    for (const char* value :
         {"jW8IQKoSCDbhlCNm5K59", "BVpg0EsnQ5vfvHvM", "9qbh68", "2z19nz", "LS0tLS1CRUdJTi"})
        EXPECT_FALSE(contains(o.out, value)) << value;

    // talosctl ran in a scratch directory with the same secrets, now gone; the real one is as it
    // was.
    auto last = run(runs());
    EXPECT_EQ(last.args,
              (std::vector<std::string>{"gen", "config", "--with-secrets", "secrets.yaml", "home",
                                        "https://10.0.0.200:6443"}));
    EXPECT_NE(last.cwd, dir);
    EXPECT_FALSE(fs::exists(last.cwd));
    EXPECT_EQ(snapshot(), before);
    // Listing the parent catches a scratch directory left beside the real one.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(generated().parent_path()))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"generated"});

    // Nothing changed: nothing printed.
    config("cluster:\n  name: home\n  nodes:\n    control:\n      vip: 10.0.0.100\n");
    Outcome same = ostra({"cluster", "config", "generate", "--diff"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

TEST_F(ConfigDiff, NeedsAnExistingConfiguration) {
    config("cluster:\n  name: home\n  nodes:\n    control:\n      vip: 10.0.0.100\n");
    Outcome o = ostra({"cluster", "config", "generate", "--diff"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err), "no cluster configuration in " + generated().string() +
                                     " yet: 'ostra cluster config generate' makes it");
    // Asking for a diff must not create the directory, since there is nothing yet to compare with.
    EXPECT_FALSE(fs::exists(generated()));
    EXPECT_EQ(runs(), 0);

    // A directory with a file but no secrets.yaml passes the first check and fails at the second.
    // Fresh secrets would not do here: they would change the secret values and bury the real
    // differences.
    fs::create_directories(generated());
    writeFile(generated() / "controlplane.yaml", "x\n");
    o = ostra({"cluster", "config", "generate", "--diff"});
    EXPECT_EQ(errorField(o.err), "no secrets.yaml in " + generated().string() +
                                     " to generate the configuration again with");
    EXPECT_EQ(runs(), 0);
}

}  // namespace
}  // namespace ostra::test
