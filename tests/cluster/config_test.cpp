// ostra cluster config generate against a fake talosctl.

#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

class ConfigGenerate : public ProjectTest {
protected:
    fs::path generated() const { return home_ / ".ostracloud/setup/cluster-nodes/generated"; }
    // A talosctl that writes what the real one writes into its working directory.
    void writingTalosctl(const std::string& extra = "") {
        fake("talosctl",
             "case \"$2\" in secrets) echo s > secrets.yaml;; config) touch controlplane.yaml worker.yaml talosconfig;; esac\n" +
                 extra);
    }
};

TEST_F(ConfigGenerate, GeneratesInTheDirectoryWithBothRuns) {
    writingTalosctl();
    config("cluster:\n  name: home\n  nodes:\n    control:\n      vip: 10.0.0.100\n");
    Outcome o = ostra({"cluster", "config", "generate"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(runs(), 2);
    EXPECT_EQ(run(1).args, (std::vector<std::string>{"gen", "secrets"}));
    EXPECT_EQ(run(2).args, (std::vector<std::string>{"gen", "config", "--with-secrets", "secrets.yaml", "home",
                                                     "https://10.0.0.100:6443"}));
    EXPECT_EQ(run(1).cwd, generated().string());
    EXPECT_EQ(run(2).cwd, generated().string());
    EXPECT_TRUE(contains(o.err, "WARNING: Removing existing secrets directory...\n"));
    EXPECT_TRUE(inOrder(o.out, {"\n=== Talos Cluster Configuration Generation ===\n\n",
                                "INFO: Generating new cluster secrets...\n",
                                "INFO: Generating initial cluster configuration...\n",
                                "INFO: Cluster name: home\n",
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
    EXPECT_EQ(runs(), 2);
    EXPECT_TRUE(contains(again.out, "SUCCESS: Cluster configuration already exists in " + generated().string() +
                                        "\nINFO: Skipping cluster configuration generation\n"));
}

TEST_F(ConfigGenerate, DefaultNameAndBracketedIpv6Endpoint) {
    writingTalosctl();
    config("cluster:\n  name: \"\"\n  nodes:\n    control:\n      vip: fd00::10\n");
    Outcome o = ostra({"cluster", "config", "generate"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(contains(o.err, "WARNING: Config 'cluster.name' not set, using default: ostra-cluster\n"));
    EXPECT_TRUE(contains(o.out, "INFO: Control plane endpoint: https://[fd00::10]:6443\n"));
    EXPECT_EQ(run(2).args, (std::vector<std::string>{"gen", "config", "--with-secrets", "secrets.yaml",
                                                     "ostra-cluster", "https://[fd00::10]:6443"}));
}

TEST_F(ConfigGenerate, Failures) {
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config.yaml
        bool talosctl;
        std::string error;
        bool dirLeft;  // the generated directory exists afterwards (empty)
    };
    const Case cases[] = {
        {"no talosctl", "cluster: {}\n", false,
         "required tools not available: missing required tools: [talosctl]", false},
        {"no config.yaml", nullptr, true, "required configuration 'cluster.nodes.control.vip' not set", true},
        {"empty VIP", "cluster:\n  nodes:\n    control:\n      vip: ''\n", true,
         "required configuration 'cluster.nodes.control.vip' not set", true},
        {"numeric name", "cluster:\n  name: 42\n", true, "config value 'cluster.name' is not a string", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_ / ".ostracloud/setup");
        fs::remove(home_ / "config.yaml");
        if (c.config) config(c.config);
        if (c.talosctl) writingTalosctl(); else removeFake("talosctl");
        Outcome o = ostra({"cluster", "config", "generate", "--no-validate"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_EQ(fs::exists(generated()), c.dirLeft);
        if (c.dirLeft) EXPECT_TRUE(fs::is_empty(generated()));
        EXPECT_EQ(runs(), 0);
    }
    // A missing config.yaml warns about the name before failing on the VIP.
    fs::remove(home_ / "config.yaml");
    EXPECT_TRUE(contains(ostra({"cluster", "config", "generate"}).err,
                         "WARNING: Config 'cluster.name' not set, using default: ostra-cluster\n"));
}

TEST_F(ConfigGenerate, FailedRunLeavesNothingThatReadsAsFinished) {
    config("cluster:\n  nodes:\n    control:\n      vip: 10.0.0.1\n");
    writingTalosctl("if [ \"$2\" = config ]; then echo 'bad endpoint' >&2; exit 3; fi");
    Outcome o = ostra({"cluster", "config", "generate"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "generating config with secrets: generating config with secrets: executing talosctl [gen config "
              "--with-secrets secrets.yaml ostra-cluster https://10.0.0.1:6443]: exit status 3\nstderr: bad endpoint\n");
    EXPECT_FALSE(fs::exists(generated()));

    writingTalosctl();
    EXPECT_EQ(ostra({"cluster", "config", "generate"}).status, 0);
    EXPECT_EQ(runs(), 4);
    EXPECT_TRUE(fs::exists(generated() / "secrets.yaml"));
}

TEST_F(ConfigGenerate, UnlistableDirectoryIsAnErrorNotDeleted) {
    fs::create_directories(generated().parent_path());
    writeFile(generated(), "a file where the directory belongs");
    writingTalosctl();
    Outcome o = ostra({"cluster", "config", "generate"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err), "reading generated directory: open " + generated().string() + ": not a directory");
    EXPECT_TRUE(fs::is_regular_file(generated()));
}

}  // namespace
}  // namespace ostra::test
