// ostra setup services and ostra cluster services deploy: the generated tree, and install.sh
// fixtures run by the real bash in the fixed order.

#include <sys/stat.h>

#include "tests/cluster/support.hpp"
#include "tests/support/files.hpp"

namespace ostra::test {
namespace {

// Runs ostra setup services and ostra cluster services deploy against a scratch project and checks
// the results from outside: files, modes, output and the order of installers. The fixture writes a
// source tree under src_, where each entry stands for one copying or rendering rule, and ostra
// turns it into out_ under the home directory. The install.sh fixtures append to log_, so a test
// learns from that one file which installers ran, where and in what order. Tests that rewrite
// sources, config or the fake kubectl between runs depend on the order of their steps, because
// earlier changes stay in place.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    // Because st starts zeroed, a path that lstat cannot read gives 0 and fails the comparison
    // instead of returning garbage.
    return st.st_mode & 07777;
}

class Services : public ProjectTest {
protected:
    void SetUp() override {
        // The umask set next fixes the modes expected later whatever shell starts the tests: 0666
        // becomes 0644 and 0777 becomes 0755.
        ProjectTest::SetUp();
        ::umask(022);
        fake("kubectl");
        src_ = root_ / "setup/cluster-services";
        out_ = home_ / ".ostracloud/setup/cluster-services";
        log_ = dir_ / "install.log";
        writeFile(root_ / "setup/README.md", "services readme\n");
        // A file at the top of the tree is copied, not rendered. This markup would come out
        // changed if that rule broke.
        writeFile(src_ / "common.yaml", "top: {{ not rendered }}\n");
        installer("traefik");
        installer("metallb");
        installer("grafana");  // not one of the known services
        writeFile(src_ / "metallb/pool.yaml", "pool: {{ .config.cluster.ipAddressPool }}\n");
        // A template comment renders to nothing, so the output keeps "# " with its trailing space.
        // That tells a rendered file from a copied one even though no value is filled in.
        writeFile(src_ / "metallb/kustomize.template/kustomization.yaml",
                  "# {{/* a comment is still markup */}}\nresources: [base]\n");
        writeFile(src_ / "metallb/kustomize.template/base/secret.yaml",
                  "key: {{ .secrets.pool.key }}\n");
        ::chmod((src_ / "metallb/kustomize.template/base/secret.yaml").c_str(), 0600);
        // The split braces are not an opening "{{", and $HOME must survive because no shell
        // expands these files.
        writeFile(src_ / "traefik/plain.txt", "{ {not markup} } $HOME\n");
        // Rendering covers files directly in a service directory and those under
        // kustomize.template. A file in another subdirectory keeps its braces.
        writeFile(src_ / "traefik/static/deep/file.yaml", "copied: {{ as is }}\n");
        // Without an install.sh the service is still processed, but it is neither listed as
        // available nor installed.
        writeFile(src_ / "coredns/Corefile", "no installer here\n");
        // Both kustomize and kustomize.template exist for longhorn. The generated kustomize must
        // hold the template's files alone, so old.yaml has to vanish.
        writeFile(src_ / "longhorn/kustomize/old.yaml", "replaced\n");
        writeFile(src_ / "longhorn/kustomize.template/new.yaml",
                  "name: {{ .config.cluster.name }}\n");
        writeFile(src_ / "coredns/kustomize.template", "a file, not a template directory\n");
        config(
            "cluster:\n  name: home\n  ipAddressPool: 10.0.0.200-10.0.0.250\n"
            "cloud:\n  domain: example.com\n  internalDomain: int.example.com\n"
            "operator:\n  email: op@example.com\n");
        // Templates reach this file as .secrets and the config as .config, so .secrets.pool.key
        // gives s3cret.
        writeFile(home_ / "secrets.yaml", "pool:\n  key: s3cret\n");
    }

    // An install.sh that logs where and with what it ran, then exits as scripted.
    void installer(const std::string& service, int status = 0) {
        // The service name, log path and status are fixed when the script is written, while
        // $(pwd), $OC_HOME and $OC_ROOT expand when bash runs it. The "broke" line goes to stderr
        // even for status 0, which lets a test see what happens to the stderr of a successful
        // installer. Calling this again for a service replaces its script.
        writeFile(src_ / service / "install.sh",
                  "echo \"" + service + "|$(pwd)|$OC_HOME|$OC_ROOT\" >> '" + log_.string() +
                      "'\n"
                      "echo \"" +
                      service + " broke\" >&2\nexit " + std::to_string(status) + "\n");
    }

    // Comes back empty when no installer has run; the Errors test depends on that.
    std::string installLog() const { return readFile(log_); }

    fs::path src_, out_, log_;
};

TEST_F(Services, SetupGeneratesRendersAndInstallsInOrder) {
    Outcome o = ostra({"setup", "services"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The cluster is probed before anything is generated or installed.
    EXPECT_EQ(run(1).args, (std::vector<std::string>{"cluster-info"}));

    // Rendered where "{{" appears, byte for byte elsewhere; kustomize.template becomes kustomize.
    EXPECT_EQ(readFile(out_ / "common.yaml"), "top: {{ not rendered }}\n");
    EXPECT_EQ(readFile(out_ / "metallb/pool.yaml"), "pool: 10.0.0.200-10.0.0.250\n");
    EXPECT_EQ(readFile(out_ / "metallb/kustomize/kustomization.yaml"), "# \nresources: [base]\n");
    EXPECT_EQ(readFile(out_ / "metallb/kustomize/base/secret.yaml"), "key: s3cret\n");
    EXPECT_FALSE(fs::exists(out_ / "metallb/kustomize.template"));
    EXPECT_EQ(readFile(out_ / "traefik/plain.txt"), "{ {not markup} } $HOME\n");
    EXPECT_EQ(readFile(out_ / "traefik/static/deep/file.yaml"), "copied: {{ as is }}\n");
    EXPECT_FALSE(fs::exists(out_ / "longhorn/kustomize/old.yaml"));
    EXPECT_EQ(readFile(out_ / "longhorn/kustomize/new.yaml"), "name: home\n");
    // Here kustomize.template is a plain file, so it is neither copied under its own name nor
    // turned into a kustomize directory.
    EXPECT_FALSE(fs::exists(out_ / "coredns/kustomize.template"));
    EXPECT_FALSE(fs::exists(out_ / "coredns/kustomize"));
    EXPECT_EQ(readFile(home_ / ".ostracloud/setup/README.md"), "services readme\n");

    // The top directory is closed to group and others, which also bars them from reaching the 0644
    // files below it that may hold rendered values.
    EXPECT_EQ(modeOf(out_), 0700u);
    EXPECT_EQ(modeOf(out_ / "metallb"), 0755u);
    EXPECT_EQ(modeOf(out_ / "traefik/static/deep"), 0755u);
    EXPECT_EQ(modeOf(out_ / "metallb/pool.yaml"), 0644u);
    EXPECT_EQ(modeOf(out_ / "common.yaml"), 0644u);
    // Rendering writes a new file, so the 0600 of the source has to be carried over. With the
    // umask alone it would be 0644.
    EXPECT_EQ(modeOf(out_ / "metallb/kustomize/base/secret.yaml"), 0600u);

    // Known services only, in the fixed order; in their generated directory, with the project.
    const std::string env = "|" + home_.string() + "|" + root_.string() + "\n";
    // Comparing the whole log also proves that grafana, coredns and longhorn ran nothing.
    EXPECT_EQ(installLog(), "metallb|" + (out_ / "metallb").string() + env + "traefik|" +
                                (out_ / "traefik").string() + env);

    EXPECT_TRUE(inOrder(
        o.out,
        {"\n=== Ostra Zirer Services Setup ===\n\n",
         "INFO: Cluster: home\n",
         "SUCCESS: Cluster is accessible\n",
         "INFO: \n=== Phase 1: Generating Service Configurations ===\n",
         "INFO: Generating cluster services setup files...\n",
         "INFO: Copying and compiling cluster setup files from repository...\n",
         "INFO:   Copying: common.yaml\n",
         "INFO: Processing service: coredns\n",
         "INFO: Processing service: grafana\n",
         "INFO: Processing service: longhorn\n",
         "INFO:   Compiling kustomize templates\n",
         "INFO: Processing service: metallb\n",
         "INFO:   Compiling kustomize templates\n",
         "INFO:   Compiling: pool.yaml\n",
         "INFO: Processing service: traefik\n",
         "SUCCESS: Cluster setup files copied and compiled\n",
         "INFO: Generated setup directory: " + out_.string() + "\n",
         "INFO: Available services:\nINFO:   - grafana\nINFO:   - metallb\nINFO:   - traefik\n",
         "INFO: \n=== Phase 2: Installing Cluster Services ===\n",
         "INFO: Installing cluster services...\n",
         "INFO: Services to install: metallb, traefik\n",
         "INFO: \n--- Installing metallb ---\nSUCCESS: metallb installed successfully\n",
         "INFO: \n--- Installing traefik ---\nSUCCESS: traefik installed successfully\n",
         "INFO: \nInstallation Summary:\nSUCCESS: Successfully installed: 2 services\n",
         "SUCCESS: All cluster services installed successfully!\n",
         "SUCCESS: Ostra Zirer Services Setup Complete!\nINFO: \nINFO: Next steps:\n",
         "INFO:   1. Access the dashboard at: https://dashboard.int.example.com\n",
         "INFO:   2. Get the dashboard token with: ostra dashboard token\nINFO: \n",
         "INFO: To verify components, run:\n",
         "INFO:   - kubectl get clusterissuers\n",
         "SUCCESS: Ostra Zirer setup completed!\n"}));
    EXPECT_FALSE(contains(o.out, "Force regeneration"));
    // Equality matters here: both installers wrote "broke" to stderr, and none of it shows because
    // they exited with 0.
    EXPECT_EQ(o.err, "WARNING: Skipping services that are not in the install order: grafana\n");

    // Regeneration: an operator's extra file goes, the project's README stays.
    writeFile(out_ / "metallb/mine.txt", "edited");
    writeFile(home_ / ".ostracloud/setup/README.md", "my notes\n");
    // The log only grows, so an unchanged copy after --skip-install means that no installer ran.
    const std::string installedBefore = installLog();
    Outcome again = ostra({"setup", "services", "--skip-install"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(
        contains(again.out, "INFO: Force regeneration enabled, removing existing files...\n"));
    EXPECT_FALSE(fs::exists(out_ / "metallb/mine.txt"));
    EXPECT_EQ(readFile(home_ / ".ostracloud/setup/README.md"), "my notes\n");
    EXPECT_TRUE(inOrder(
        again.out, {"INFO: Skipping cluster services installation (--skip-install specified)\n"
                    "INFO: You can install them later with: ostra cluster services deploy\n",
                    "SUCCESS: Ostra Zirer Services Setup Complete!\nINFO: \nINFO: Next steps:\n"
                    "INFO:   1. Ensure your cluster is running and kubectl is configured\n"
                    "INFO:   2. Install services with: ostra cluster services deploy\n"
                    "INFO:   3. Verify components are running correctly\n"
                    "SUCCESS: Ostra Zirer setup completed!\n"}));
    EXPECT_EQ(installLog(), installedBefore);

    // A failed regeneration leaves the last generated tree whole and nothing beside it; what
    // a killed run left beside it goes.
    fs::create_directories(out_.parent_path() / ".cluster-services.partial-Ab12Cd/metallb");
    // This edit is valid, and metallb is processed before traefik, whose bad.yaml then fails. If
    // output went straight into out_, pool.yaml would already read "changed" when the run stops;
    // the old address range shows that the new tree is put in place only after all of it succeeds.
    writeFile(src_ / "metallb/pool.yaml", "pool: changed\n");
    writeFile(src_ / "traefik/kustomize.template/bad.yaml", "{{ nosuchfunc }}\n");
    Outcome failed = ostra({"setup", "services", "--skip-install"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(errorField(failed.err), "processing template bad.yaml: "));
    EXPECT_EQ(readFile(out_ / "metallb/pool.yaml"), "pool: 10.0.0.200-10.0.0.250\n");
    // The exact listing shows that both the leftover partial directory and the one of the failed
    // run are gone.
    EXPECT_EQ(listDir(out_.parent_path()),
              (std::vector<std::string>{"README.md", "cluster-services"}));
}

TEST_F(Services, DeployWordingAndFailingInstallers) {
    // Two of the three known installers fail with different codes, so the errors can be told apart
    // and the final count must be 2. No setup run comes first: deploy has to work without one.
    installer("traefik", 3);
    installer("docker-registry", 1);
    config("cluster:\n  name: home\ncloud:\n  internalDomain: ''\n");
    Outcome o = ostra({"cluster", "services", "deploy"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, "\n=== Cluster Services Deployment ===\n\n"));
    // Missing values give a warning and the deployment goes on, unlike a missing cluster.name,
    // which stops it.
    EXPECT_TRUE(
        contains(o.err,
                 "WARNING: Configuration verification warnings: missing required configuration "
                 "values: [cloud.domain cluster.ipAddressPool operator.email]\n"));
    // The docker-registry entry comes last although it sorts first by name, so this is the fixed
    // order and not the alphabetical one. Deploy prints the list in brackets, setup with commas.
    EXPECT_TRUE(contains(o.out, "INFO: Services to install: [metallb traefik docker-registry]\n"));
    // The docker-registry line proves that the failure of traefik did not end the loop.
    EXPECT_TRUE(inOrder(installLog(), {"metallb|", "traefik|", "docker-registry|"}));
    EXPECT_TRUE(inOrder(
        o.err,
        {"ERROR: traefik installation failed: install script failed: executing bash [install.sh]: exit status 3\n"
         "stderr: traefik broke\n",
         "ERROR: docker-registry installation failed: install script failed: executing bash [install.sh]: "
         "exit status 1\nstderr: docker-registry broke\n",
         "WARNING: Failed to install: 2 services\n"}));
    EXPECT_TRUE(contains(o.out, "SUCCESS: Successfully installed: 1 services\n"));
    EXPECT_EQ(errorField(o.err), "installing cluster services: some services failed to install");

    // The hint takes an empty internal domain as it is; no closing line for deploy.
    installer("traefik");
    installer("docker-registry");
    Outcome ok = ostra({"cluster", "services", "deploy"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(contains(ok.out, "INFO:   1. Access the dashboard at: https://dashboard.\n"));
    EXPECT_TRUE(contains(ok.out, "SUCCESS: Cluster Services Deployment Complete!\n"));
    EXPECT_FALSE(contains(ok.out, "Ostra Zirer setup completed!"));
    // With the key absent, not merely empty, the hint falls back to a placeholder domain.
    config("cluster:\n  name: home\n");
    EXPECT_TRUE(
        contains(ostra({"cluster", "services", "deploy"}).out,
                 "INFO:   1. Access the dashboard at: https://dashboard.your-internal-domain\n"));
}

TEST_F(Services, Errors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string config;
        std::string kubectlBody;
        std::string error;
    };
    // The last case breaks a source file that no later step repairs, so it has to stay at the end;
    // any generating case placed after it would report the template instead.
    const Case cases[] = {
        {"setup: name absent",
         {"setup", "services"},
         "cluster: {}\n",
         "",
         "cluster configuration is missing: config value 'cluster.name' not set"},
        {"setup: name a number",
         {"setup", "services"},
         "cluster: {name: 5}\n",
         "",
         "cluster configuration is missing: config value 'cluster.name' is not a string"},
        {"deploy: name empty",
         {"cluster", "services", "deploy"},
         "cluster: {name: ''}\n",
         "",
         "cluster configuration is missing: required configuration 'cluster.name' not set"},
        {"unreachable cluster, even with --skip-install",
         {"setup", "services", "--skip-install"},
         "cluster: {name: home}\n",
         "echo 'connection refused' >&2; exit 1",
         "kubectl is not configured or cluster is not accessible: cluster not accessible: executing kubectl "
         "[cluster-info]: exit status 1\nstderr: connection refused\n"},
        {"template error",
         {"setup", "services"},
         "cluster: {name: home}\n",
         "",
         "generating service configurations: processing service directories: processing service metallb: "
         "processing template: parsing template: template: ostra:1: function \"nosuchfunc\" not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config(c.config);
        // Installed anew for each case, so the failing kubectl of the unreachable case does not
        // leak into the next one.
        fake("kubectl", c.kubectlBody);
        if (std::string(c.name) == "template error")
            writeFile(src_ / "metallb/pool.yaml", "{{ nosuchfunc }}\n");
        Outcome o = ostra(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
        EXPECT_TRUE(installLog().empty());
    }
    config("cluster: {name: home}\n");
    // From here on the breakages pile up, and each run must report the newest one. That pins the
    // order of the checks: tools first, then the source directory, then the secrets, and last the
    // templates, since the broken pool.yaml is still there.
    fs::remove(home_ / "secrets.yaml");
    EXPECT_EQ(
        errorField(ostra({"setup", "services"}).err),
        "generating service configurations: processing service directories: creating template engine: "
        "loading secrets: file not found: " +
            (home_ / "secrets.yaml").string());
    fs::remove_all(src_);
    EXPECT_EQ(errorField(ostra({"setup", "services"}).err),
              "generating service configurations: cluster setup source directory not found: " +
                  src_.string());
    removeFake("kubectl");
    EXPECT_EQ(errorField(ostra({"setup", "services"}).err),
              "required tools not available: missing required tools: [kubectl]");
}

}  // namespace
}  // namespace ostra::test
