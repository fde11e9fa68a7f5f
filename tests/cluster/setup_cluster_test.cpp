// ostra setup cluster against a fake talosctl.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

using Args = std::vector<std::string>;

// Drives ostra setup cluster with a fake talosctl that records its calls, and checks the command
// lines, the wording and the exit status. A full run generates the Talos configuration, applies it
// to each usable node, bootstraps one control plane and fetches the kubeconfig, so tests find a
// call by its number in that sequence. The count goes on over several ostra runs within a test.
// Most tests go through the shared helpers; the interrupt test forks ostra itself to be able to
// signal it.
class SetupCluster : public ProjectTest {
protected:
    std::string talos() const { return (home_ / ".ostracloud/talos").string(); }
};

TEST_F(SetupCluster, ThreeNodesInListOrderBootstrapOnFirstControlPlane) {
    fake("talosctl");
    // The worker is listed first on purpose: nodes are configured in list order, yet bootstrap has
    // to pass over it and pick 10.0.0.1.
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes:\n"
        "    - {ip: 10.0.0.2, role: worker}\n"
        "    - {ip: 10.0.0.1, role: controlplane}\n"
        "    - {ip: 10.0.0.3, role: controlplane}\n");
    Outcome o = ostra({"setup", "cluster"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string tc = talos() + "/talosconfig";
    // Comparing the full list also rules out extra calls, such as a second bootstrap on 10.0.0.3.
    EXPECT_EQ(
        allArgs(),
        (std::vector<Args>{
            {"gen", "config", "home", "https://10.0.0.100:6443", "--output-dir", talos()},
            {"apply-config", "--insecure", "--file", talos() + "/worker.yaml", "--endpoints",
             "10.0.0.2"},
            {"apply-config", "--insecure", "--file", talos() + "/controlplane.yaml", "--endpoints",
             "10.0.0.1"},
            {"apply-config", "--insecure", "--file", talos() + "/controlplane.yaml", "--endpoints",
             "10.0.0.3"},
            {"--talosconfig", tc, "bootstrap", "--endpoints", "10.0.0.1", "--nodes", "10.0.0.1"},
            {"--talosconfig", tc, "kubeconfig", talos() + "/kubeconfig", "--force", "--endpoints",
             "10.0.0.1", "--nodes", "10.0.0.1"},
        }));
    EXPECT_TRUE(fs::is_directory(talos()));
    EXPECT_EQ(o.out,
              "\n=== Ostra Zirer Cluster Setup ===\n\n"
              "INFO: Cluster: home\nINFO: VIP: 10.0.0.100\n"
              "INFO: \n=== Phase 1: Generating Talos Configuration ===\n"
              "SUCCESS: Talos configuration generated\n"
              "INFO: \n=== Phase 2: Detecting Nodes ===\n"
              "INFO: Found 3 nodes in configuration\n"
              "INFO: Configuring node 10.0.0.2 (worker)\nSUCCESS: Node 10.0.0.2 configured\n"
              "INFO: Configuring node 10.0.0.1 (controlplane)\nSUCCESS: Node 10.0.0.1 configured\n"
              "INFO: Configuring node 10.0.0.3 (controlplane)\nSUCCESS: Node 10.0.0.3 configured\n"
              "INFO: \n=== Phase 3: Bootstrapping Cluster ===\n"
              "INFO: Bootstrap node: 10.0.0.1\n"
              "SUCCESS: Cluster bootstrapped\nINFO: Generating kubeconfig...\n"
              "SUCCESS: Kubeconfig generated: " +
                  talos() +
                  "/kubeconfig\n"
                  "INFO: Set KUBECONFIG=" +
                  talos() +
                  "/kubeconfig\n"
                  "SUCCESS: Cluster setup completed successfully!\nINFO: \nINFO: Next steps:\n"
                  "INFO:   ostra setup services           # Install cluster services\n"
                  "INFO:   kubectl get nodes              # Verify cluster\n");

    // --skip-installer changes nothing.
    std::string before = o.out;
    Outcome same = ostra({"setup", "cluster", "--skip-installer"});
    EXPECT_EQ(same.out, before);
    // Six calls per run: one gen config, three apply-config, one bootstrap and one kubeconfig. The
    // second run adds six more.
    EXPECT_EQ(runs(), 12);
}

TEST_F(SetupCluster, OddNodesAreWarningsAndFailuresDoNotStopTheOthers) {
    // The second apply-config fails; the kubeconfig too.
    fake("talosctl",
         "[ $n = 2 ] && { echo unreachable >&2; exit 1; }\n"
         "[ \"$3\" = kubeconfig ] && { echo nope >&2; exit 1; }\nexit 0");
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes:\n"
        "    - just-a-string\n"
        "    - {ip: 10.0.0.5}\n"
        "    - {role: controlplane}\n"
        "    - {ip: 10.0.0.6, role: controlplane}\n"
        "    - {ip: 10.0.0.7, role: ControlPlane}\n");
    // The check of config.yaml would stop here; past it, the command's own tolerance shows.
    Outcome o = ostra({"setup", "cluster", "--no-validate"});
    // Neither a node that cannot be configured nor a missing kubeconfig makes the command fail; a
    // failed bootstrap does.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(inOrder(
        o.err, {"WARNING: Invalid node 0 configuration\n",
                "WARNING: Failed to configure node 10.0.0.5: applying config: executing talosctl "
                "[apply-config --insecure --file " +
                    talos() +
                    "/worker.yaml --endpoints 10.0.0.5]: "
                    "exit status 1\nstderr: unreachable\n",
                "WARNING: Node 2 missing IP address\n",
                "WARNING: Failed to generate kubeconfig: getting kubeconfig: executing talosctl"}));
    // An entry without a role is treated as a worker.
    EXPECT_TRUE(contains(o.out, "INFO: Configuring node 10.0.0.5 (worker)\n"));
    EXPECT_TRUE(contains(o.out, "INFO: Configuring node 10.0.0.7 (ControlPlane)\n"));
    EXPECT_EQ(run(4).args[3], talos() + "/worker.yaml");  // the role test is case-sensitive
    // Entry 2 is the first with the controlplane role but has no IP, so the choice moves on to
    // 10.0.0.6.
    EXPECT_TRUE(contains(o.out, "INFO: Bootstrap node: 10.0.0.6\n"));
}

TEST_F(SetupCluster, Errors) {
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> extra;
        std::string error;
    };
    const std::string named = "cluster:\n  name: home\n  vip: 10.0.0.100\n";
    // The same bad node list is reported by whichever phase meets it first: "configuring nodes"
    // normally, "bootstrapping cluster" when --skip-hardware leaves out phase 2. An empty list and
    // an absent key have different messages.
    const Case cases[] = {
        {"VIP absent",
         "cluster:\n  name: home\n",
         {},
         "cluster VIP not configured: config value 'cluster.vip' not set"},
        {"VIP empty",
         "cluster:\n  name: home\n  vip: ''\n",
         {},
         "cluster VIP not configured: config value 'cluster.vip' is empty"},
        {"VIP number",
         "cluster:\n  name: home\n  vip: 7\n",
         {},
         "cluster VIP not configured: config value 'cluster.vip' is not a string"},
        {"name null",
         "cluster:\n  name: null\n  vip: x\n",
         {},
         "cluster name not configured: config value 'cluster.name' not set"},
        {"no nodes", named, {}, "bootstrapping cluster: no nodes configured"},
        {"nodes a map",
         named + "  nodes: {a: 1}\n",
         {"--skip-hardware"},
         "bootstrapping cluster: invalid nodes configuration: cluster.nodes is not a list of nodes"},
        {"nodes a map, detected",
         named + "  nodes: {a: 1}\n",
         {},
         "configuring nodes: invalid nodes configuration: cluster.nodes is not a list of nodes"},
        {"nodes empty",
         named + "  nodes: []\n",
         {"--skip-hardware"},
         "bootstrapping cluster: invalid nodes configuration"},
        {"no control plane",
         named + "  nodes: [{ip: 10.0.0.2}]\n",
         {"--skip-hardware"},
         "bootstrapping cluster: no controlplane node found"},
    };
    fake("talosctl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config(c.config);
        // Without --no-validate the check of config.yaml could stop a malformed case before the
        // command's own error is reached.
        Args args{"setup", "cluster", "--no-validate"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
    }
    // Absent nodes: phase 2 only hints, phase 3 fails.
    config(named);
    // Run with the check on, which shows that a config without nodes passes it and fails later.
    Outcome o = ostra({"setup", "cluster"});
    EXPECT_TRUE(contains(o.err, "WARNING: No nodes configured\n"));
    EXPECT_TRUE(contains(o.out,
                         "INFO: Add nodes to config: ostra config set cluster.nodes "
                         "'[{\"ip\": \"192.168.1.10\", \"role\": \"controlplane\"}]'\n"));
}

TEST_F(SetupCluster, SkipHardwareAndTheThreeBootstrapPhrases) {
    // The third argument is the subcommand here because --talosconfig and its path come first.
    fake("talosctl", "[ \"$3\" = bootstrap ] && { echo etcd >&2; exit 1; }\nexit 0");
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes: [{ip: 10.0.0.1, role: controlplane}]\n");
    Outcome o = ostra({"setup", "cluster", "--skip-hardware"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, "INFO: Skipping node hardware detection\n"));
    EXPECT_FALSE(contains(o.out, "Phase 2"));
    // The count also shows that no kubeconfig is requested once bootstrap has failed.
    EXPECT_EQ(runs(), 2);  // gen config, bootstrap: no apply-config
    EXPECT_EQ(
        errorField(o.err),
        "bootstrapping cluster: bootstrapping cluster: bootstrapping cluster: executing talosctl [--talosconfig " +
            talos() +
            "/talosconfig bootstrap --endpoints 10.0.0.1 --nodes 10.0.0.1]: exit status 1\nstderr: etcd\n");
}

TEST_F(SetupCluster, Ipv6VipIsBracketedInTheEndpoint) {
    fake("talosctl");
    for (const char* vip : {"fd00::1", "[fd00::1]"}) {
        SCOPED_TRACE(vip);
        // The quotes keep the bracketed address a string; bare, YAML would read [fd00::1] as a
        // list.
        config(std::string("cluster:\n  name: home\n  vip: '") + vip +
               "'\n  nodes: [{ip: 'fd00::2', role: controlplane}]\n");
        Outcome o = ostra({"setup", "cluster", "--skip-hardware"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(contains(o.out, std::string("INFO: VIP: ") + vip + "\n"));
    }
    // Each pass makes three calls, gen config, bootstrap and kubeconfig, so call 4 is the gen
    // config of the second pass. Brackets are added to the bare address and not doubled on the
    // other.
    EXPECT_EQ(run(1).args[3], "https://[fd00::1]:6443");
    EXPECT_EQ(run(4).args[3], "https://[fd00::1]:6443");
    // Node addresses are passed without brackets, since they are not part of a URL.
    EXPECT_EQ(run(2).args, (Args{"--talosconfig", talos() + "/talosconfig", "bootstrap",
                                 "--endpoints", "fd00::2", "--nodes", "fd00::2"}));
}

TEST_F(SetupCluster, InterruptKillsTheRunningTalosctl) {
    // The fake becomes a long sleep whose pid it leaves behind.
    fake("talosctl", "echo $$ > \"$r/pid\"; exec sleep 30");
    // No nodes are needed, because the run hangs in its first call, gen config.
    config("cluster:\n  name: home\n  vip: 10.0.0.100\n");
    const fs::path pidFile = rec_ / "pid";
    // The ostra() helper hands back a finished result, but this test needs the pid while the
    // command is still running. If the exec fails, _exit ends the child without running the test
    // program's exit handlers.
    pid_t ostraPid = ::fork();
    if (ostraPid == 0) {
        ::chdir(home_.c_str());
        ::setenv("OC_ROOT", root_.c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(OSTRA_BINARY, OSTRA_BINARY, "setup", "cluster", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An absent or still empty pid file reads as empty, so the loop waits for the content and
    // gives up after 20 seconds. Since exec keeps the pid, the number written by the shell is also
    // that of sleep.
    while (readFile(pidFile).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string pidText = readFile(pidFile);
    ASSERT_FALSE(pidText.empty()) << "talosctl never started";
    pid_t talosctl = std::stoi(pidText);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the exec into sleep

    ::kill(ostraPid, SIGINT);
    int status = 0;
    ::waitpid(ostraPid, &status, 0);
    // Interrupted, ostra must still exit by itself with status 1; death by the signal would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Dead: no such process, or a zombie waiting for whoever inherited it.
    auto dead = [&] {
        std::string stat = readFile("/proc/" + std::to_string(talosctl) + "/stat");
        // The state letter follows the command name, which stands in parentheses and may contain
        // some itself. Searching from the end finds the closing one, and the state is two
        // characters on, as in "42 (sleep) Z".
        size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
    };
    bool gone = false;
    // Polls for about 2 seconds, far less than the 30 of the sleep, so the process cannot pass by
    // simply finishing.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = dead();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "talosctl " << talosctl << " survived the interrupt";
}

TEST_F(SetupCluster, TheCheckOfConfigYamlStopsBeforeAnyToolRuns) {
    fake("talosctl");
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes:\n    - {ip: 10.0.0.300, role: controlplane}\n"
        "  nmae: typo\n");
    // Both commands go through the same check, so both must stop with the same messages.
    for (const Args& args : {Args{"setup", "cluster"}, Args{"cluster", "config", "generate"}}) {
        SCOPED_TRACE(args[0]);
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(
            o.err,
            "ERROR: cluster.nodes[0].ip: \"10.0.0.300\" is not an IPv4 address (config.yaml:5)\n"
            "hint: The node's IPv4 or IPv6 address.\n"));
        EXPECT_TRUE(contains(
            o.err,
            "WARNING: cluster.nmae: unknown key \"nmae\" (did you mean \"name\"?) (config.yaml:6)\n"));
        EXPECT_EQ(
            errorField(o.err),
            "config.yaml has 1 error (see 'ostra config validate'; --no-validate skips the check)");
        // Not even gen config ran, for either command.
        EXPECT_EQ(runs(), 0);
    }
    // Warnings alone do not stop it; --no-validate skips the check.
    config(
        "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes: [{ip: 10.0.0.1, role: controlplane}]\n  nmae: typo\n");
    Outcome warned = ostra({"setup", "cluster", "--skip-hardware"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_TRUE(contains(warned.err, "WARNING: cluster.nmae: unknown key"));
    // An unknown role is something the check would name, so the absence of "boss" from stderr
    // shows that the check was skipped.
    config("cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes: [{ip: 10.0.0.1, role: boss}]\n");
    Outcome skipped = ostra({"setup", "cluster", "--no-validate", "--skip-hardware"});
    EXPECT_FALSE(contains(skipped.err, "boss"));
    EXPECT_GT(runs(), 2);
}

}  // namespace
}  // namespace ostra::test
