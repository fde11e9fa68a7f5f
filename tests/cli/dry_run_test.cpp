// The global --dry-run across the whole command tree: every command declares whether it
// honours, refuses or has nothing to change, and each kind behaves so with the real binary,
// fake tools and installation scripts that leave a trace in the project.

#include <gmock/gmock.h>

#include <map>

#include "cmd/ostra/commands.hpp"
#include "tests/cluster/support.hpp"

namespace ostra::test {
namespace {

using ::testing::HasSubstr;

struct Leaf {
    cli::Command* command;
    std::vector<std::string> words;  // after "ostra", with as many arguments as it takes
};

void collect(cli::Command& c, const std::vector<std::string>& words, std::vector<Leaf>& out) {
    if (c.Run) {
        std::vector<std::string> args = words;
        int count =
            c.Args.kind == cli::ArgRule::Kind::Exactly || c.Args.kind == cli::ArgRule::Kind::AtMost
                ? c.Args.count
                : 0;
        for (int i = 0; i < count; ++i) args.push_back("web");
        out.push_back({&c, args});
    }
    for (auto& child : c.Commands()) {
        std::vector<std::string> below = words;
        below.push_back(child->Name());
        collect(*child, below, out);
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

class DryRun : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        for (const char* tool : {"kubectl", "talosctl", "restic"}) fake(tool);
        config(
            "cluster:\n  name: home\n  vip: 10.0.0.100\n  nodes: [{ip: 10.0.0.1, role: controlplane}]\n"
            "  talos: {version: v1.9.0, schematicId: abc}\n"
            "cloud:\n  backup: {root: " +
            (dir_ / "repo").string() + ", staging: " + (dir_ / "staging").string() +
            "}\napps:\n  web: {enabled: true}\n");
        writeFile(home_ / "secrets.yaml",
                  "cloud:\n  backupPassword: pw\nweb:\n  password: s3cret\n");
        writeFile(home_ / "apps/web/manifest.yaml", "name: web\nrequiredSecrets: [web.password]\n");
        writeFile(home_ / "apps/web/kustomization.yaml", "resources: [deploy.yaml]\n");
        writeFile(home_ / "apps/web/deploy.yaml", "kind: Deployment\n");
        writeFile(home_ / "apps/web/doctor/kustomization.yaml", "resources: [job.yaml]\n");
        // Installation scripts leave a trace in the project when they run.
        for (const char* script : {"bin/ostra-app-backup", "bin/ostra-app-restore",
                                   "setup/cluster-services/metallb/install.sh"})
            external::testing::writeFile(root_ / script, "#!/bin/bash\ntouch \"$OC_HOME/ran\"\n",
                                         0755);
        fs::create_directories(root_ / "bin");
        tree_ = collectTree();
    }

    // Every command of the tree that has an action.
    static std::vector<Leaf> leaves(cli::Command& root) {
        std::vector<Leaf> out;
        collect(root, {}, out);
        return out;
    }

    // The project's files and their contents; the rendered copies of app deploy's own dry
    // run aside (kubectl needs a directory to check).
    std::map<std::string, std::string> collectTree() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(home_)) {
            std::string rel = fs::relative(e.path(), home_).string();
            if (rel.starts_with(".ostracloud/processed")) continue;
            files[rel] = e.is_regular_file() ? readFile(e.path()) : "/";
        }
        return files;
    }

    std::map<std::string, std::string> tree_;
};

TEST(DryRunDeclarations, EveryCommandSaysWhatItDoes) {
    auto root = cmd::newRootCommand();
    std::vector<Leaf> all;
    collect(*root, {}, all);
    ASSERT_GT(all.size(), 20u);
    for (const Leaf& leaf : all) {
        const cli::Command& c = *leaf.command;
        EXPECT_NE(c.DryRun, cli::DryRunRule::Undeclared)
            << "'" << c.CommandPath() << "' does not declare how it treats the global --dry-run";
        // A command with a --dry-run of its own takes the global one's place: it honours it.
        for (const auto& f : leaf.command->Flags().All()) {
            if (f->name == "dry-run") {
                EXPECT_EQ(c.DryRun, cli::DryRunRule::Honours) << c.CommandPath();
            }
        }
    }
}

TEST_F(DryRun, RefusingCommandsStopBeforeDoingAnything) {
    auto root = cmd::newRootCommand();
    int refusing = 0;
    for (const Leaf& leaf : leaves(*root)) {
        if (leaf.command->DryRun != cli::DryRunRule::Refuses) continue;
        ++refusing;
        SCOPED_TRACE(joined(leaf.words));
        std::vector<std::string> args = {"--dry-run"};
        args.insert(args.end(), leaf.words.begin(), leaf.words.end());
        Outcome o = ostra(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(errorField(o.err),
                  "--dry-run is not supported by '" + leaf.command->CommandPath() + "'");
        EXPECT_EQ(runs(), 0);
        EXPECT_EQ(collectTree(), tree_);
    }
    EXPECT_GE(refusing, 10);
}

// Honouring and read-only commands change no file, run no script, and ask the tools only
// questions (or for a client-side dry run).
TEST_F(DryRun, OtherCommandsChangeNothing) {
    auto root = cmd::newRootCommand();
    int others = 0;
    for (const Leaf& leaf : leaves(*root)) {
        if (leaf.command->DryRun == cli::DryRunRule::Refuses) continue;
        ++others;
        SCOPED_TRACE(joined(leaf.words));
        int before = runs();
        std::vector<std::string> args = {"--dry-run"};
        args.insert(args.end(), leaf.words.begin(), leaf.words.end());
        Outcome o = ostra(args);
        EXPECT_THAT(errorField(o.err), ::testing::Not(HasSubstr("--dry-run is not supported")));
        EXPECT_EQ(collectTree(), tree_);
        for (int i = before + 1; i <= runs(); ++i) {
            const auto& a = run(i).args;
            bool question =
                !a.empty() && (a[0] == "get" || a[0] == "version" || a[0] == "--version" ||
                               a[0] == "-v" || a[0] == "cluster-info");
            bool clientSide = std::find(a.begin(), a.end(), "--dry-run=client") != a.end();
            EXPECT_TRUE(question || clientSide) << joined(a);
        }
    }
    EXPECT_GE(others, 10);
}

TEST_F(DryRun, HonouringCommandsSayWhatTheyWouldDo) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--dry-run", "config", "set", "cluster.name", "other"},
         "INFO: Would set cluster.name = other\n"},
        {{"config", "set", "--dry-run", "a.b", "[1, 2]"}, "INFO: Would set a.b = [1, 2]\n"},
        {{"--dry-run", "secret", "set", "db.password", "0777"},
         "INFO: Would set secret db.password\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Outcome o = ostra(c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(collectTree(), tree_);
    }
    // A set that would fail fails the same way in a dry run.
    Outcome bad = ostra({"--dry-run", "config", "set", "cluster.name.x", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(errorField(bad.err),
              "setting config value: setting value at path: cannot set value on non-map");

    fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    Outcome scaffold = runOstra({"--dry-run", "setup", "scaffold"}, empty);
    EXPECT_EQ(scaffold.status, 0) << scaffold.err;
    EXPECT_TRUE(inOrder(scaffold.out,
                        {"INFO: Would initialize Ostra Zirer project in: " + empty.string() + "\n",
                         "INFO: Would create .ostracloud/\n", "INFO: Would create apps/\n",
                         "INFO: Would create config.yaml\n", "INFO: Would create .gitignore\n"}));
    EXPECT_TRUE(fs::is_empty(empty));
}

}  // namespace
}  // namespace ostra::test
