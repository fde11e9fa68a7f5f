// `ostra status` run as a program, with fake kubectl/talosctl as the only tools on PATH.

#include <signal.h>

#include <thread>

#include "fake_tools.hpp"
#include "internal/external/base.hpp"

namespace ostra::external {
namespace {

using testing::FakeTools;
using testing::readFile;
using testing::writeFile;
using namespace std::chrono_literals;

// Gives each test a fresh project, a directory outside it, and a way to run the real ostra
// program. A tool counts as installed only when the test has put a fake for it in bin_.
class StatusTest : public FakeTools {
protected:
    // The base SetUp has to run before the paths are built from dir_. OC_ROOT and OC_HOME are
    // cleared because a developer's own settings would otherwise reach ostra and change the
    // report.
    void SetUp() override {
        FakeTools::SetUp();
        ::unsetenv("OC_ROOT");
        ::unsetenv("OC_HOME");
        project_ = (dir_ / "project").string();
        outside_ = (dir_ / "outside").string();
        std::filesystem::create_directories(project_ + "/.ostracloud");
        std::filesystem::create_directories(project_ + "/apps");
        std::filesystem::create_directories(outside_);
        // The project has config.yaml, apps/ and .ostracloud/ but no secrets.yaml, so by default
        // it is incomplete. Tests that need secrets.yaml write it themselves.
        writeFile(project_ + "/config.yaml", "cluster:\n  name: home\n");
    }

    // Runs `ostra status` in cwd with the extra arguments after the subcommand, and returns its
    // two output streams and its failure text, which is empty on success. The 60 second limit
    // keeps a hanging run from blocking the suite.
    RunOutcome status(const std::string& cwd, const Args& extra = {}) {
        Args args{"status"};
        args.insert(args.end(), extra.begin(), extra.end());
        ExecOptions options;
        options.dir = cwd;
        options.env = {{"PATH", bin_.string()}};
        Context ctx(RootContext(), 60s);
        return RunProcess(ctx, std::nullopt, OSTRA_PATH, args, options);
    }

    // Installs a kubectl whose `version` works and whose `get` runs the given shell code; other
    // subcommands exit with 1. The argument is shell text, not output, and must not end in a
    // semicolon because `;;` follows it directly.
    void kubectl(const std::string& nodes) {
        fake("kubectl", "case \"$1\" in version) echo 'Client Version: v1.31.0';; get) " + nodes +
                            ";; *) exit 1;; esac");
    }

    std::string project_, outside_;
};

// Missing pieces are warnings, not errors, so the program still succeeds. Without a project the
// report has no project structure and no cluster section.
TEST_F(StatusTest, OutsideAnyProject) {
    auto r = status(outside_);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.out,
              "\n=== Ostra Zirer Status ===\n\n"
              "INFO: \n=== Environment ===\n"
              "INFO: \n=== External Tools ===\n"
              "INFO: \n=== Summary ===\n");
    // Warnings go to stderr and the rest to stdout, so each stream is compared whole but their
    // interleaving is not checked. Tool names are padded to 12 columns: "kubectl" gets five
    // spaces, "restic" six.
    EXPECT_EQ(r.err,
              "WARNING: Not in a Ostra Zirer project directory\n"
              "WARNING: OC_ROOT: Not set\n"
              "WARNING: OC_HOME: Not set\n"
              "WARNING: kubectl     : Not installed\n"
              "WARNING: restic      : Not installed\n"
              "WARNING: talosctl    : Not installed\n"
              "WARNING: Run 'ostra setup scaffold' to initialize a project\n");
}

// Starts in apps/, one level below the project, so the report must find the project by looking
// upwards and use its root as OC_HOME.
TEST_F(StatusTest, InsideAProjectWithTheClusterUp) {
    kubectl("printf 'NAME STATUS\\nn1   Ready\\n'");
    fake("talosctl", "exit 1");  // no version argument works
    auto r = status(project_ + "/apps");
    EXPECT_EQ(r.failure, "");
    // The node table is passed through with its own final newline and the report adds another,
    // hence the blank line before the summary.
    EXPECT_EQ(r.out,
              "\n=== Ostra Zirer Status ===\n\n"
              "SUCCESS: Found Ostra Zirer project: " +
                  project_ +
                  "\n"
                  "INFO: \n=== Environment ===\n"
                  "SUCCESS: OC_HOME: " +
                  project_ +
                  "\n"
                  "INFO: \n=== External Tools ===\n"
                  "SUCCESS: kubectl     : Client Version: v1.31.0\n"
                  "SUCCESS: talosctl    : Installed (version unknown)\n"
                  "INFO: \n=== Project Structure ===\n"
                  "SUCCESS: config.yaml: Found\n"
                  "SUCCESS: apps/ directory: Found\n"
                  "SUCCESS: .ostracloud/ directory: Found\n"
                  "INFO: \n=== Cluster Status ===\n"
                  "SUCCESS: Cluster: Connected\n"
                  "INFO: Nodes:\nNAME STATUS\nn1   Ready\n\n"
                  "INFO: \n=== Summary ===\n");
    // The summary repeats the problems in one line. A talosctl with an unknown version is not
    // among them, as it still counts as installed.
    EXPECT_EQ(r.err,
              "WARNING: OC_ROOT: Not set\n"
              "WARNING: restic      : Not installed\n"
              "WARNING: secrets.yaml: Missing\n"
              "WARNING: Ostra Zirer project is not fully configured: OC_ROOT not set, restic not "
              "installed, secrets.yaml missing\n");
    // kubectl's version is the client's, which needs no cluster; the node query is exactly
    // "get nodes -o wide".
    EXPECT_EQ(run(1).args, (Args{"version", "--client"}));
    EXPECT_EQ(run(runs()).args, (Args{"get", "nodes", "-o", "wide"}));
}

TEST_F(StatusTest, EverythingInPlace) {
    kubectl("printf 'NAME STATUS\\nn1   Ready\\n'");
    // The version text has two lines, and the expectation below ends right after "Client:", so
    // only the first line may reach the report.
    fake("talosctl", "echo 'Client:'; echo '  Tag: v1.9.0'");
    fake("restic", "echo 'restic 0.16.4 compiled with go1.22'");
    writeFile(project_ + "/secrets.yaml", "{}\n");
    std::string root = (dir_ / "install").string();
    std::filesystem::create_directories(root + "/bin");
    auto r = status(project_, {"--oc-root", root});
    EXPECT_EQ(r.failure, "") << r.err;
    // An empty stderr is the real check here: with the root, all three tools, both files and the
    // cluster present, not a single warning may remain.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("SUCCESS: talosctl    : Client:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SUCCESS: restic      : restic 0.16.4 compiled with go1.22\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(
                  "INFO: \n=== Summary ===\nSUCCESS: Ostra Zirer project is properly configured\n"),
              std::string::npos);
}

// A home given by flag is enough for the structure and cluster sections, even when the working
// directory lies in no project. The summary still suggests scaffolding, because that depends on
// the working directory.
TEST_F(StatusTest, ClusterDownAndHomeFromTheFlag) {
    kubectl("echo 'connection refused' >&2; exit 1");
    writeFile(project_ + "/secrets.yaml", "{}\n");
    // Removing config.yaml while adding secrets.yaml reverses the default state, which shows that
    // the two files are reported independently.
    std::filesystem::remove(project_ + "/config.yaml");
    auto r = status(outside_, {"--oc-home", project_});
    EXPECT_EQ(r.failure, "");
    EXPECT_NE(r.out.find("SUCCESS: OC_HOME: " + project_ + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("SUCCESS: secrets.yaml: Found\n"), std::string::npos);
    EXPECT_NE(r.out.find("INFO: \n=== Cluster Status ===\n"), std::string::npos);
    EXPECT_EQ(r.err,
              "WARNING: Not in a Ostra Zirer project directory\n"
              "WARNING: OC_ROOT: Not set\n"
              "WARNING: restic      : Not installed\n"
              "WARNING: talosctl    : Not installed\n"
              "WARNING: config.yaml: Missing\n"
              "WARNING: Cluster: Not accessible (connection refused)\n"
              "WARNING: Run 'ostra setup scaffold' to initialize a project\n");
}

// kubectl's log lines before its own message are left out; the report line stays one line.
TEST_F(StatusTest, ClusterErrorOnOneLine) {
    // Three sources for the reason: a message after log lines wins over them, a log line is used
    // when there is nothing else, and with empty stderr the text of the failed command stands in.
    struct Case {
        std::string stderrText;
        std::string reason;
    } cases[] = {
        {"E1221 10:00:00.000001   123 memcache.go:265] couldn't get current server API group list: refused\n"
         "E1221 10:00:00.000002   123 memcache.go:265] couldn't get current server API group list: refused\n"
         "E1221 10:00:00.000003   123 memcache.go:265] couldn't get current server API group list: refused\n"
         "E1221 10:00:00.000004   123 memcache.go:265] couldn't get current server API group list: refused\n"
         "The connection to the server localhost:8080 was refused - did you specify the right host or port?\n",
         "The connection to the server localhost:8080 was refused - did you specify the right host or port?"},
        {"E1221 10:00:00.000001   123 memcache.go:265] only a log line\n",
         "E1221 10:00:00.000001   123 memcache.go:265] only a log line"},
        {"", "getting nodes: executing kubectl [get nodes -o wide]: exit status 1"},
    };
    for (const Case& c : cases) {
        // The text goes through a file because it holds an apostrophe ("couldn't"), which would
        // end the shell quoting if it were placed in the script itself.
        writeFile((dir_ / "stderr").string(), c.stderrText);
        kubectl("cat '" + (dir_ / "stderr").string() + "' >&2; exit 1");
        auto r = status(project_);
        // The closing parenthesis and newline are part of the search, so a reason with further
        // lines after it would not match.
        EXPECT_NE(r.err.find("WARNING: Cluster: Not accessible (" + c.reason + ")\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("not fully configured: "), std::string::npos);
        EXPECT_NE(r.err.find(", cluster not accessible\n"), std::string::npos) << r.err;
    }
}

// The pre-run exports the installation root and the project home it settled on, so every
// tool ostra starts sees them.
TEST_F(StatusTest, PreRunExportsRootAndHomeToChildren) {
    std::string root = (dir_ / "install").string();
    std::filesystem::create_directories(root + "/bin");
    kubectl("printf 'NAME STATUS\\n'");
    auto r = status(project_ + "/apps", {"--oc-root", root});
    EXPECT_EQ(r.failure, "") << r.err;
    // Without this check the loop below would pass when no tool had been started at all.
    ASSERT_GT(runs(), 0);
    for (int n = 1; n <= runs(); ++n) {
        // The added newline lets the first variable match like the others, while a name that
        // merely ends in OC_ROOT does not.
        std::string env = "\n" + run(n).env;
        EXPECT_NE(env.find("\nOC_ROOT=" + root + "\n"), std::string::npos) << env;
        EXPECT_NE(env.find("\nOC_HOME=" + project_ + "\n"), std::string::npos) << env;
    }
}

// A config.yaml that is a directory is no configuration file: the pre-run reads nothing and
// the report calls it missing.
TEST_F(StatusTest, ConfigYamlThatIsADirectoryIsMissing) {
    // The file has to go first, since a directory cannot be created under a name that a file
    // already holds.
    std::filesystem::remove(project_ + "/config.yaml");
    std::filesystem::create_directories(project_ + "/config.yaml");
    auto r = status(project_);
    EXPECT_EQ(r.failure, "");
    EXPECT_NE(r.err.find("WARNING: config.yaml: Missing\n"), std::string::npos) << r.err;
}

// SIGTERM while the node query runs: ostra ends with status 1 and takes the query's whole
// process group with it.
TEST_F(StatusTest, InterruptKillsTheRunningChild) {
    std::string pids = (dir_ / "pids").string();
    // Records ostra's process id ($PPID) and that of the background sleep ($!), then waits.
    // Writing to a temporary name and renaming it means the watcher never reads a half-written
    // file.
    kubectl("sleep 60 & echo \"$PPID $!\" > '" + pids + ".tmp'; mv '" + pids + ".tmp' '" + pids +
            "'; wait");
    // The signal has to come from a second thread because status() blocks until ostra ends. It
    // polls for up to 10 seconds (1000 times 10 ms).
    std::thread interrupter([&] {
        for (int i = 0; i < 1000 && !std::filesystem::exists(pids); ++i)
            std::this_thread::sleep_for(10ms);
        // The pause gives the script time to reach its `wait`. Then stoi stops at the space, so
        // "4711 4720" yields 4711, the id of ostra.
        std::this_thread::sleep_for(50ms);
        ::kill(std::stoi(readFile(pids)), SIGTERM);
    });
    auto r = status(project_);
    interrupter.join();
    EXPECT_EQ(r.failure, "exit status 1");
    // The number after the space is the sleep, a child of the fake kubectl. Killing kubectl alone
    // would leave it running.
    pid_t grandchild = std::stoi(readFile(pids).substr(readFile(pids).find(' ') + 1));
    bool gone = false;
    // Death by signal is not immediate, so the check is repeated for up to 5 seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string stat = readFile("/proc/" + std::to_string(grandchild) + "/stat");
        // No stat entry means the process is gone. State Z means it is dead but not yet reaped,
        // which counts as well because its own parent has died too.
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the node query's child " << grandchild << " survived";
}

}  // namespace
}  // namespace ostra::external
