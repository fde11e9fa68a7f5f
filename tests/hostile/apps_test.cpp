// ostra's application trees and tools against what once broke them: kills in the middle of a
// tree write, links out of a template tree, unbounded templates and tool output, a tool that
// leaves a background job holding its pipe, a hang-up.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "tests/apps_lifecycle/harness.hpp"

namespace ostra::test {
namespace {

using ::testing::IsEmpty;

class HostileApps : public AppsTest {
protected:
    void SetUp() override {
        AppsTest::SetUp();
        root_ = dir_ / "root";
        fs::create_directories(root_ / "bin");
        env_ = {{"OC_ROOT", root_.string()}};
        fake("kubectl");
        writeFile(home_ / "config.yaml", "");
        writeFile(home_ / "secrets.yaml", "");
    }

    // A template of the installation: a manifest and files more files.
    void templateTree(const std::string& name, int files, const std::string& tag) {
        fs::path dir = root_ / "apps" / name;
        fs::remove_all(dir);
        writeFile(dir / "manifest.yaml", "name: " + name + "\nversion: '" + tag + "'\n");
        for (int i = 0; i < files; ++i)
            writeFile(dir / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"),
                      tag + "\n");
    }

    Outcome run(const Args& args, const std::string& input = "") {
        return ostra(args, input, env_);
    }

    // ostra started with its output discarded and killed with SIGKILL after delay.
    void killDuring(const Args& args, std::chrono::microseconds delay) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::chdir(home_.c_str());
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            ::setenv("OC_ROOT", root_.c_str(), 1);
            std::vector<std::string> copy = args;
            std::vector<char*> argv{const_cast<char*>(OSTRA_BINARY)};
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(OSTRA_BINARY, argv.data());
            ::_exit(127);
        }
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // "old", "new", "none" or "half" for a cached tree of templateTree(files, tag) copies.
    std::string state(const fs::path& dir, int files) {
        if (!fs::exists(dir)) return "none";
        int oldFiles = 0, newFiles = 0, total = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
            ++total;
            std::string text = readAll(e.path().string());
            oldFiles += text == "old\n";
            newFiles += text == "new\n";
        }
        if (oldFiles == files && total == files) return "old";
        if (newFiles == files && total == files) return "new";
        return "half";
    }

    // Temporary trees left in the three places the app commands write.
    std::vector<std::string> partials() {
        std::vector<std::string> found;
        for (const fs::path& d :
             {home_ / ".ostracloud/cache/apps", home_ / "apps", home_ / ".ostracloud/processed"})
            for (const std::string& name : listDir(d))
                if (name.find(".partial-") != std::string::npos) found.push_back(name);
        return found;
    }

    fs::path root_;
    std::map<std::string, std::string> env_;
};

// Killed at random moments, fetch --update leaves the old tree or the new one, never a part;
// the next run removes what the killed ones left.
TEST_F(HostileApps, KilledFetchUpdateLeavesTheOldTreeOrTheNew) {
    constexpr int kFiles = 1500;
    fs::path cached = home_ / ".ostracloud/cache/apps/web";
    std::mt19937 random(std::random_device{}());
    std::map<std::string, int> seen;
    for (int round = 0; round < 8; ++round) {
        templateTree("web", kFiles, "old");
        ASSERT_EQ(run({"app", "fetch", "web", "--update"}).status, 0);
        templateTree("web", kFiles, "new");
        killDuring({"app", "fetch", "web", "--update"},
                   std::chrono::microseconds(random() % 60000));
        std::string s = state(cached, kFiles);
        ++seen[s];
        EXPECT_NE(s, "half") << "round " << round;
        EXPECT_NE(s, "none") << "round " << round;
    }
    ASSERT_EQ(run({"app", "fetch", "web", "--update"}).status, 0);
    EXPECT_EQ(state(cached, kFiles), "new");
    EXPECT_THAT(partials(), IsEmpty());
}

// What killed writers left is removed by the next fetch, add or deploy, each in all three
// places, also a tree whose writer's pid now belongs to another program.
TEST_F(HostileApps, StaleTemporaryTreesAreRemovedUnderTheLock) {
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    templateTree("postgresql", 3, "new");
    for (const Args& args :
         {Args{"app", "fetch", "postgresql", "--update"}, Args{"app", "add", "postgresql"},
          Args{"app", "deploy", "postgresql"}}) {
        SCOPED_TRACE(args[1]);
        for (const fs::path& d :
             {home_ / ".ostracloud/cache/apps", home_ / "apps", home_ / ".ostracloud/processed"}) {
            fs::create_directories(d / (".web.partial-" + std::to_string(gone) + "-Ab12Cd") /
                                   "sub");
            fs::create_directories(d / (".web.partial-" + std::to_string(::getpid()) + "-Ab12Cd"));
            fs::create_directories(d / ".postgresql.partial-Xy12Zw");
        }
        if (args[1] == "deploy") {
            ASSERT_EQ(run({"config", "set", "apps.postgresql.enabled", "true"}).status, 0);
        }
        Outcome o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_THAT(partials(), IsEmpty());
    }
}

// An add cut short between the tree and its settings is completed by the next add.
TEST_F(HostileApps, AddCompletesAHalfAddedApplication) {
    templateTree("postgresql", 2, "new");
    ASSERT_EQ(run({"app", "fetch", "postgresql"}).status, 0);
    fs::copy(home_ / ".ostracloud/cache/apps/postgresql", home_ / "apps/postgresql",
             fs::copy_options::recursive);
    writeFile(home_ / "config.yaml", "cluster:\n    name: c\n");
    Outcome o = run({"app", "add", "postgresql"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("SUCCESS: Added default configuration to config.yaml\n"));
    EXPECT_EQ(readAll(home_ / "config.yaml"),
              "apps:\n    postgresql:\n        enabled: false\n        image: postgresql:latest\n"
              "cluster:\n    name: c\n");
    // Complete now: a further add changes nothing.
    Outcome again = run({"app", "add", "postgresql"});
    EXPECT_THAT(again.err, HasSubstr("WARNING: App 'postgresql' already exists in project\n"));
}

// A link whose target lies outside the template tree is refused, naming it, by fetch, add
// and deploy; nothing of the tree is left where it was going.
TEST_F(HostileApps, LinksOutOfTheTreeAreRefused) {
    writeFile(dir_ / "outside/secret.txt", "secret\n");
    templateTree("postgresql", 2, "new");
    fs::path link = root_ / "apps/postgresql/deploy.yaml";
    fs::create_symlink("../../../outside/secret.txt", link);
    Outcome fetched = run({"app", "fetch", "postgresql"});
    EXPECT_EQ(fetched.status, 1);
    EXPECT_EQ(errorField(fetched.err),
              "copying app directory: " + link.string() + ": symbolic link to " +
                  (dir_ / "outside/secret.txt").string() + " leads outside " +
                  (root_ / "apps/postgresql").string());
    EXPECT_FALSE(fs::exists(home_ / ".ostracloud/cache/apps/postgresql"));

    // A cache planted by hand, and an added tree: add and deploy refuse the same link.
    fs::remove(link);
    ASSERT_EQ(run({"app", "fetch", "postgresql"}).status, 0);
    fs::path cachedLink = home_ / ".ostracloud/cache/apps/postgresql/deploy.yaml";
    fs::create_symlink("/etc/hostname", cachedLink);
    Outcome added = run({"app", "add", "postgresql"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(errorField(added.err), "copying app template: " + cachedLink.string() +
                                         ": symbolic link to /etc/hostname leads outside " +
                                         (home_ / ".ostracloud/cache/apps/postgresql").string());
    EXPECT_FALSE(fs::exists(home_ / "apps/postgresql"));

    fs::remove(cachedLink);
    ASSERT_EQ(run({"app", "add", "postgresql"}).status, 0);
    ASSERT_EQ(run({"config", "set", "apps.postgresql.enabled", "true"}).status, 0);
    fs::create_symlink("/etc/hostname", home_ / "apps/postgresql/leak.yaml");
    Outcome deployed = run({"app", "deploy", "postgresql"});
    EXPECT_EQ(deployed.status, 1);
    EXPECT_THAT(errorField(deployed.err),
                HasSubstr("leak.yaml: symbolic link to /etc/hostname leads outside"));
    EXPECT_EQ(runs(), 0);
    EXPECT_THAT(partials(), IsEmpty());
}

// The services generator walks its own tree under the same rule.
TEST_F(HostileApps, ServiceTemplatesCannotLinkOut) {
    fake("kubectl");
    writeFile(home_ / "config.yaml", "cluster:\n    name: c\n");
    writeFile(home_ / "secrets.yaml", "");
    fs::path service = root_ / "setup/cluster-services/metallb";
    writeFile(service / "install.sh", "true\n");
    fs::create_symlink("/etc/hostname", service / "pool.yaml");
    Outcome o = run({"cluster", "services", "deploy", "--skip-install"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(errorField(o.err), HasSubstr((service / "pool.yaml").string() +
                                             ": symbolic link to /etc/hostname leads outside " +
                                             (root_ / "setup/cluster-services").string()));
}

// One template's whole output is bounded, with the template's name in the error.
TEST_F(HostileApps, ATemplatesWholeOutputIsBounded) {
    Outcome o = run({"template", "compile"},
                    "{{ range $i := until 100 }}{{ repeat 60000000 \"a\" }}{{ end }}");
    EXPECT_EQ(o.status, 1);
    // The record is JSON: the template's name "ostra" is quoted in it.
    EXPECT_THAT(o.err, HasSubstr("template: ostra:1:30: executing \\\"ostra\\\" at <"));
    EXPECT_THAT(o.err, HasSubstr("output exceeds the limit of 64 MiB"));
    EXPECT_EQ(o.out, "");
}

// kubectl prints, exits 0 and leaves a job holding its standard output: ostra stops waiting
// for the pipe after a short grace and ends the job.
TEST_F(HostileApps, AToolsLeftoverJobDoesNotHoldTheRun) {
    fs::path job = dir_ / "job.pid";
    fake("kubectl",
         "if [ \"$1\" = apply ]; then echo ok; sleep 60 & echo $! > '" + job.string() + "'; fi");
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: true\n");
    writeFile(home_ / "secrets.yaml", "");
    writeFile(home_ / "apps/web/kustomization.yaml", "resources: []\n");
    auto start = std::chrono::steady_clock::now();
    Outcome o = run({"app", "deploy", "web"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    pid_t pid = std::stoi(readAll(job));
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0) << "the job is still running";
}

// A hang-up ends ostra as SIGTERM does, and takes the running tool with it.
TEST_F(HostileApps, HangUpEndsTheToolToo) {
    fs::path note = dir_ / "ostra.pid", tool = dir_ / "tool.pid";
    fake("kubectl", "if [ \"$1\" = apply ]; then echo $$ > '" + tool.string() + "'; " +
                        notePid(note) + "; sleep 60; fi");
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: true\n");
    writeFile(home_ / "secrets.yaml", "");
    writeFile(home_ / "apps/web/kustomization.yaml", "resources: []\n");
    env_.clear();
    Outcome o = ostraInterrupted({"app", "deploy", "web"}, note.string(), SIGHUP);
    EXPECT_EQ(o.status, 1);
    // Lines printed before the hang-up are in the file, although it is not a terminal.
    EXPECT_THAT(o.out, HasSubstr("INFO: Deploying to cluster...\n"));
    pid_t pid = std::stoi(readAll(tool));
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid, 0), 0) << "the tool is still running";
}

// A tool's standard output over 64 MiB fails the run; of its standard error only the tail is
// kept; control characters in what is echoed are replaced.
TEST_F(HostileApps, ToolOutputIsBoundedAndCleaned) {
    writeFile(home_ / "config.yaml", "apps:\n  web:\n    enabled: true\n");
    writeFile(home_ / "secrets.yaml", "");
    writeFile(home_ / "apps/web/kustomization.yaml", "resources: []\n");
    struct Case {
        const char* name;
        std::string apply;
        size_t maxSize;
    } cases[] = {
        {"stdout", "head -c 100000000 /dev/zero", 4096},
        {"stderr", "head -c 100000000 /dev/zero | tr '\\000' e >&2; exit 1", 70000},
        {"escapes",
         "printf 'bad \\033[31mred\\007\\001 \\033]0;title\\007\\ttab\\r\\n' >&2; exit 1", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake("kubectl", "if [ \"$1\" = apply ]; then " + c.apply + "; fi");
        Outcome o = run({"app", "deploy", "web"});
        EXPECT_EQ(o.status, 1);
        std::string error = errorField(o.err);
        EXPECT_LT(o.err.size(), c.maxSize);
        if (std::string(c.name) == "stdout") {
            EXPECT_THAT(error, HasSubstr("standard output exceeds the limit of 64 MiB"));
        } else if (std::string(c.name) == "stderr") {
            EXPECT_THAT(error, HasSubstr("\nstderr: (" + std::to_string(100000000 - 65536) +
                                         " bytes dropped) eeee"));
        } else {
            EXPECT_THAT(error, HasSubstr("\nstderr: bad ?[31mred?? ?]0;title?\ttab"));
            EXPECT_EQ(o.err.find('\x1b'), std::string::npos);
        }
    }
}

// A backup or restore script's output is shown as it runs, and what was printed stays in
// the file when the command is interrupted.
TEST_F(HostileApps, ScriptOutputIsShownAsItRuns) {
    fs::path note = dir_ / "ostra.pid";
    writeFile(home_ / "apps/web/manifest.yaml", "name: web\n");
    for (const char* verb : {"backup", "restore"}) {
        SCOPED_TRACE(verb);
        fs::remove(note);
        writeFile(
            root_ / ("bin/ostra-app-" + std::string(verb)),
            "echo 'dumping database'\necho 'warming up' >&2\n" + notePid(note) + "\nsleep 60\n");
        std::thread interrupter([&] {
            for (int i = 0; i < 2000 && !fs::exists(note); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string pid = readAll(note);
            if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        });
        std::vector<std::string> args = {"app", verb, "web"};
        if (std::string(verb) == "restore") args.push_back("--force");
        Outcome o = run(args);
        interrupter.join();
        EXPECT_EQ(o.status, 1);
        EXPECT_THAT(o.out, HasSubstr("INFO: App: web\n"));
        EXPECT_THAT(o.out, HasSubstr("INFO: Running application " + std::string(verb) +
                                     " script...\ndumping database\n"));
        EXPECT_THAT(o.err, HasSubstr("warming up\n"));
    }
}

}  // namespace
}  // namespace ostra::test
