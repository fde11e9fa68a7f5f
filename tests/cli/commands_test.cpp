// Black-box tests of the ostra program: dispatch, the failure report, the pre-run, and the
// config, secret, version and scaffold commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/cli/harness.hpp"

namespace ostra::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Help asked for by giving nothing is not a failure: it goes to standard output with status 0.
TEST(Dispatch, NoArgumentsPrintsRootHelp) {
    ScratchDir dir;
    Outcome o = runOstra({}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, StartsWith("Ostra Zirer CLI provides comprehensive management"));
    EXPECT_THAT(o.out, HasSubstr("Available Commands:"));
    EXPECT_EQ(o.err, "");
}

TEST(Dispatch, VersionFlagPrintsOneLine) {
    ScratchDir dir;
    Outcome o = runOstra({"--version"}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "ostra version 0.1.0-dev\n");
}

TEST(Dispatch, FailureIsTwoLinesOnStandardError) {
    ScratchDir dir;
    Outcome o = runOstra({"foo"}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The first line has tab-separated fields: a time with milliseconds and either Z or a numeric
    // offset, the level, the source position, then the message with its JSON. The error may hold
    // no raw newline, which keeps the record on one line. The second line is the plain message for
    // people.
    std::regex layout(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})\tERROR\tostra/main\.cpp:\d+\t)"
        R"(Command execution failed\t\{"error": "[^\n]*"\}\nERROR: Command execution failed\n)");
    EXPECT_TRUE(std::regex_match(o.err, layout)) << o.err;
    EXPECT_THAT(errorField(o.err), StartsWith("unknown command \"foo\" for \"ostra\""));
}

TEST(Dispatch, ArgumentCountErrors) {
    ScratchDir dir;
    // The cases cover an exact count of one, an exact count of two and an upper limit.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"config", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
        {{"config", "set", "a"}, "accepts 2 arg(s), received 1"},
        {{"app", "doctor", "a", "b"}, "accepts at most 1 arg(s), received 2"},
    };
    for (const Case& c : cases) {
        Outcome o = runOstra(c.args, dir.path());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), c.error);
    }
}

TEST(Dispatch, UnknownCommandOfAGroupFails) {
    ScratchDir dir;
    // "unset" is close to "set" and "nodez" to "nodes", so both get a suggestion. "bogus"
    // resembles no command of the group, and its message ends after the first line.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"config", "unset", "x"},
         "unknown command \"unset\" for \"ostra config\"\n\nDid you mean this?\n\tset\n"},
        {{"cluster", "nodez"},
         "unknown command \"nodez\" for \"ostra cluster\"\n\nDid you mean this?\n\tnodes\n"},
        {{"config", "bogus"}, "unknown command \"bogus\" for \"ostra config\""},
    };
    for (const auto& [args, error] : cases) {
        Outcome o = runOstra(args, dir.path());
        EXPECT_EQ(o.status, 1) << args[1];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(errorField(o.err), error);
    }
    // The group alone still shows its help.
    Outcome help = runOstra({"config"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Manage Ostra Zirer configuration stored in config.yaml."));
}

// The flag stands before the command name, so it has to be accepted at the root even for a command
// that changes nothing.
TEST(Dispatch, DryRunBeforeAnyCommandIsAccepted) {
    ScratchDir dir;
    Outcome o = runOstra({"--dry-run", "version"}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, HasSubstr("INFO: Ostra CLI Version: 0.1.0-dev\n"));
}

TEST(Version, PrintsHeaderAndComponents) {
    ScratchDir dir;
    Outcome o = runOstra({"version"}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, StartsWith("\n=== Ostra CLI Version Information ===\n\n"
                                  "INFO: Ostra CLI Version: 0.1.0-dev\n"
                                  "INFO: Build Date: development\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO: \nINFO: Components:\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO:   - Cross-platform support (Linux/macOS/Windows)\n"));
}

TEST(PreRun, InvalidRootInsideProjectFails) {
    ScratchDir dir;
    scaffold(dir.path());
    fs::create_directories(dir.path() / "root");
    // The directory exists but has no bin inside, so the check fails on the content of the root
    // and not on a missing path.
    Outcome o = runOstra({"version"}, dir.path(), {{"OC_ROOT", (dir.path() / "root").string()}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err),
              "environment validation failed: invalid OC_ROOT: bin directory not found, this may "
              "not be a Ostra Zirer installation");
}

// The scratch directory holds no project, so a root that does not even exist does not stop the
// command.
TEST(PreRun, OutsideProjectRootIsNeitherValidatedNorExported) {
    ScratchDir dir;
    Outcome o = runOstra({"--oc-root", "/nonexistent", "version"}, dir.path());
    EXPECT_EQ(o.status, 0);
}

TEST(PreRun, FoundProjectWinsOverEnvironment) {
    ScratchDir a, b;
    scaffold(a.path());
    scaffold(b.path());
    // The program starts in a while OC_HOME names b, so the file that appears shows which of the
    // two was chosen.
    Outcome o = runOstra({"config", "set", "x", "1"}, a.path(), {{"OC_HOME", b.path().string()}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(a.path() / "config.yaml"));
    EXPECT_FALSE(fs::exists(b.path() / "config.yaml"));
}

TEST(PreRun, ConfigDirAndOcHome) {
    ScratchDir outside, x, y;
    scaffold(x.path());
    scaffold(y.path());
    // The program starts outside both projects, so only the flag can lead it to x.
    Outcome set =
        runOstra({"--config-dir", x.path().string(), "config", "set", "a", "1"}, outside.path());
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(readAll(x.path() / "config.yaml"), "a: 1\n");
    // get reads where set wrote, with either flag, also named relative to here.
    fs::path relative = fs::relative(x.path(), outside.path());
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--config-dir", x.path().string()},
          {"--oc-home", x.path().string()},
          {"--config-dir", relative.string()}}) {
        // The flags go before the command words, giving for example --oc-home, the path, config,
        // get, a.
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"config", "get", "a"});
        Outcome get = runOstra(args, outside.path());
        EXPECT_EQ(get.status, 0) << flags[0] << " " << flags[1] << ": " << get.err;
        EXPECT_EQ(get.out, "1\n");
    }
    // With both flags given, --oc-home decides: the value lands in y although --config-dir names
    // x.
    Outcome both = runOstra({"--config-dir", x.path().string(), "--oc-home", y.path().string(),
                             "config", "set", "b", "2"},
                            outside.path());
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(readAll(y.path() / "config.yaml"), "b: 2\n");
}

// The list in the file is never closed, so it does not parse. Even version, which needs no
// setting, stops on it.
TEST(PreRun, InvalidProjectConfigStopsEveryAction) {
    ScratchDir dir;
    scaffold(dir.path());
    writeFile(dir.path() / "config.yaml", "a: [unclosed\n");
    Outcome o = runOstra({"version"}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(errorField(o.err), StartsWith("error reading config file: "));
    // Help and the version flag still answer, so an operator with a broken config file can look up
    // how to go on.
    EXPECT_EQ(runOstra({"--help"}, dir.path()).status, 0);
    EXPECT_EQ(runOstra({"--version"}, dir.path()).status, 0);
}

// A project with a nested map, a list, an inline map and one secret. GoogleTest builds a new
// fixture object for each test, so a test may rewrite or delete these files without affecting the
// next one.
class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        scaffold(dir.path());
        writeFile(dir.path() / "config.yaml",
                  "cluster:\n  name: demo\n  nodes:\n    - ip: 10.0.0.1\n  settings: {a: 1}\n");
        writeFile(dir.path() / "secrets.yaml", "db:\n  password: s3cret\n");
    }
    // Runs the program inside the project with no extra environment; input becomes its standard
    // input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        return runOstra(args, dir.path(), {}, input);
    }
    ScratchDir dir;
};

TEST_F(ProjectTest, ConfigGet) {
    EXPECT_EQ(run({"config", "get", "cluster.name"}).out, "demo\n");
    EXPECT_EQ(run({"config", "get", "cluster.nodes[0].ip"}).out, "10.0.0.1\n");
    // A map is printed in the style of Go's fmt package, not as YAML.
    EXPECT_EQ(run({"config", "get", "cluster.settings"}).out, "map[a:1]\n");
    Outcome missing = run({"config", "get", "missing.key"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(errorField(missing.err), "key path 'missing.key' not found in config file");
    // Stepping into a plain value is a different error from a missing key: cluster.name is the
    // text "demo", so x cannot be looked up in it.
    Outcome notMap = run({"config", "get", "cluster.name.x"});
    EXPECT_EQ(errorField(notMap.err), "getting config value: path component x is not a map");
}

// With --check a script can test for a key without filtering output. Even the path through a plain
// value, an error with its own message otherwise, gives just status 1.
TEST_F(ProjectTest, CheckModeAnswersOnlyThroughExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"config", "get", "cluster.name", "--check"}, 0},
        {{"config", "get", "missing.key", "--check"}, 1},
        {{"config", "get", "--check", "cluster.name.x"}, 1},
        {{"secret", "get", "db.password", "--check"}, 0},
        {{"secret", "get", "db.user", "--check"}, 1},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[2];
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
    // A missing config file is answered the same way, by status 1 and silence.
    fs::remove(dir.path() / "config.yaml");
    Outcome noFile = run({"config", "get", "x", "--check"});
    EXPECT_EQ(noFile.status, 1);
    EXPECT_EQ(noFile.err, "");
}

TEST_F(ProjectTest, ConfigSetTypesAndRewrites) {
    Outcome o = run({"config", "set", "cluster.replicas", "3"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "SUCCESS: Set cluster.replicas = 3\n");
    // Setting one key writes the whole file again: the indent becomes four spaces, the inline
    // settings map is spread over lines, and replicas lands between nodes and settings in
    // alphabetical order. The 3 is unquoted because it was stored as a number.
    EXPECT_EQ(readAll(dir.path() / "config.yaml"),
              "cluster:\n"
              "    name: demo\n"
              "    nodes:\n"
              "        - ip: 10.0.0.1\n"
              "    replicas: 3\n"
              "    settings:\n"
              "        a: 1\n");
}

// The success line of secret set names the key alone, unlike that of config set, which repeats the
// value. Only an explicit get prints the secret.
TEST_F(ProjectTest, SecretsNeverEchoTheValue) {
    Outcome set = run({"secret", "set", "db.password", "hunter2"});
    EXPECT_EQ(set.out, "SUCCESS: Set secret db.password\n");
    EXPECT_EQ(run({"secret", "get", "db.password"}).out, "hunter2\n");
    Outcome missing = run({"secret", "get", "db.user"});
    EXPECT_EQ(errorField(missing.err), "key path 'db.user' not found in secrets file");
}

// A secret is text, whatever YAML would make of it; config set still types its value.
TEST_F(ProjectTest, SecretsAreStoredExactlyAsGiven) {
    // Unquoted, these would be read by YAML as numbers, null, booleans, lists, maps, aliases,
    // anchors, tags or comments, or would lose their outer spaces or quotes. Each has to come back
    // byte for byte.
    const char* values[] = {"0777",       "1e3",     "#hash", "null",          "~",
                            "p@ss: word", "-",       "true",  "[a, b]",        "{a: 1}",
                            "*alias",     "&anchor", "!tag",  "'q'",           "\"dq\"",
                            " lead",      "trail ",  "a #b",  "multi\nline\n", "tab\tin",
                            "",           "0x1F",    ".inf",  "2001-01-01",    "y"};
    for (const char* v : values) {
        // The -- ends the flags, so that a value such as "-" is taken as an argument.
        Outcome set = run({"secret", "set", "db.pw", "--", v});
        ASSERT_EQ(set.status, 0) << v << ": " << set.err;
        Outcome get = run({"secret", "get", "db.pw"});
        EXPECT_EQ(get.out, std::string(v) + "\n") << v;
        // The printed text alone cannot show the stored type, since the boolean true and the
        // string "true" look the same. kindOf tells them apart.
        Outcome typed = run({"template", "compile"}, "{{ kindOf .secrets.db.pw }}");
        EXPECT_EQ(typed.out, "string") << v;
    }
    // What the file held before keeps reading as it did.
    writeFile(dir.path() / "secrets.yaml", "db:\n  pin: 0777\n  on: true\n");
    // An unquoted 0777 already in the file is octal: 7 * 64 + 7 * 8 + 7 = 511.
    EXPECT_EQ(run({"secret", "get", "db.pin"}).out, "511\n");
    // Adding another key rewrites the file, and the old entries must neither become text nor
    // change value on the way.
    ASSERT_EQ(run({"secret", "set", "db.other", "x"}).status, 0);
    EXPECT_EQ(run({"secret", "get", "db.pin"}).out, "511\n");
    EXPECT_EQ(run({"secret", "get", "db.on"}).out, "true\n");

    // The same 0777 that secret set keeps as text becomes an int through config set.
    ASSERT_EQ(run({"config", "set", "cluster.replicas", "0777"}).status, 0);
    EXPECT_EQ(run({"template", "compile"}, "{{ kindOf .config.cluster.replicas }}").out, "int");
}

// Each set reads the file, changes it and writes it back. If two of them overlapped, the later
// write would drop the earlier one's key.
TEST_F(ProjectTest, ConcurrentSetsKeepEveryChange) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 16; ++i) {
        // Each thread runs its own ostra process, so the updates have to be kept apart between
        // processes; a lock inside one process would not be enough.
        writers.emplace_back([this, i] {
            run({"config", "set", "parallel.key" + std::to_string(i), std::to_string(i)});
        });
    }
    // All writers must have ended before reading starts, or a key not yet written would look lost.
    for (auto& t : writers) t.join();
    // The outcome of each set was not checked in its thread; a failed or overwritten one shows
    // here as a missing key.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(run({"config", "get", "parallel.key" + std::to_string(i)}).out,
                  std::to_string(i) + "\n");
    }
}

TEST(Scaffold, CreatesTheProject) {
    ScratchDir dir;
    Outcome o = runOstra({"setup", "scaffold"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, StartsWith("\n=== Ostra Zirer Project Initialization ===\n\n"
                                  "INFO: Initializing Ostra Zirer project in: "));
    EXPECT_THAT(o.out, HasSubstr("SUCCESS: Ostra Zirer project initialized successfully!\n"));
    EXPECT_THAT(o.out, HasSubstr("INFO:   └── README.md            # Project documentation\n"));
    std::vector<std::string> entries;
    // Paths are taken relative to the scratch directory, whose own name differs between runs.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        entries.push_back(fs::relative(e.path(), dir.path()).string());
    }
    // Directory iteration has no fixed order. Sorting by bytes puts names with a leading dot
    // first, then README.md, then the lower-case names.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{".gitignore", ".ostracloud", ".ostracloud/README.md",
                                        ".ostracloud/cache", ".ostracloud/config.schema.json",
                                        "README.md", "apps", "config.yaml", "secrets.yaml"}));
    struct stat st {};
    ::stat((dir.path() / "secrets.yaml").c_str(), &st);
    // Only the owner may read or write the secrets. The 0777 mask strips the file type bits that
    // st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(runOstra({"config", "get", "cluster.nodes"}, dir.path()).out, "[]\n");
    // The name is present but empty in a new project, so get prints an empty line and does not
    // report a missing key.
    EXPECT_EQ(runOstra({"config", "get", "cluster.name"}, dir.path()).out, "\n");
    // Editors find the schema through config.yaml's first line, and it is the one ostra checks
    // with.
    EXPECT_THAT(readAll(dir.path() / "config.yaml"),
                StartsWith("# yaml-language-server: $schema=.ostracloud/config.schema.json\n"));
    // The file written for editors must be identical to what config schema prints, or an editor
    // and ostra could disagree about the same config.
    EXPECT_EQ(readAll(dir.path() / ".ostracloud/config.schema.json"),
              runOstra({"config", "schema"}, dir.path()).out);
    // A new project has to validate as created, before the operator has filled in anything.
    EXPECT_EQ(runOstra({"config", "validate"}, dir.path()).status, 0);
    // The line survives a write.
    ASSERT_EQ(runOstra({"config", "set", "cluster.name", "home"}, dir.path()).status, 0);
    // A set rewrites the file, but the comments at its top must stay, with the schema line still
    // first, or editors would lose the schema.
    EXPECT_THAT(
        readAll(dir.path() / "config.yaml"),
        StartsWith(
            "# yaml-language-server: $schema=.ostracloud/config.schema.json\n# Ostra Zirer Configuration\napps: {}\n"));
    // Both Talos keys exist with empty values, so they are listed with nothing after the colon.
    EXPECT_EQ(runOstra({"config", "get", "cluster.talos"}, dir.path()).out,
              "map[schematicId: version:]\n");
}

// What ostra generates under .ostracloud/ stays out of version control; the marker's README
// goes in, so a clone is still a project.
TEST(Scaffold, GitStagesNothingGenerated) {
    ScratchDir dir;
    ASSERT_EQ(runOstra({"setup", "scaffold"}, dir.path()).status, 0);
    for (const char* generated :
         {".ostracloud/talos/talosconfig", ".ostracloud/talos/controlplane.yaml",
          ".ostracloud/talos/kubeconfig", ".ostracloud/setup/cluster-nodes/generated/talosconfig",
          ".ostracloud/setup/cluster-nodes/generated/secrets.yaml",
          ".ostracloud/setup/cluster-services/metallb/install.sh",
          ".ostracloud/processed/web/secret.yaml", ".ostracloud/cache/apps/web/manifest.yaml",
          ".ostracloud/node-boot-assets/abc/iso/talos.iso"}) {
        writeFile(dir.path() / generated, "x\n");
    }
    // A file of the operator's own, to show that the ignore rules do not also swallow what belongs
    // in version control.
    writeFile(dir.path() / "apps/web/manifest.yaml", "name: web\n");
    // git add -A obeys the ignore rules and git ls-files lists what was staged, so no commit, and
    // no user identity for one, is needed.
    std::string git =
        "cd '" + dir.path().string() + "' && git init -q && git add -A && git ls-files";
    std::FILE* p = ::popen(git.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string listed;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) listed.append(buf, n);
    // The steps are joined by &&, so a zero status means that each git step succeeded and the list
    // is a real result.
    ASSERT_EQ(::pclose(p), 0);
    // secrets.yaml and the generated schema are missing here although scaffold created both: they
    // are ignored as well.
    EXPECT_EQ(
        listed,
        ".gitignore\n.ostracloud/README.md\nREADME.md\napps/web/manifest.yaml\nconfig.yaml\n");
    EXPECT_TRUE(fs::is_directory(dir.path() / ".ostracloud"));
}

TEST(Scaffold, RefusesAnExistingProject) {
    // The marker counts whether it is a directory or a plain file.
    for (bool asFile : {false, true}) {
        ScratchDir dir;
        if (asFile) {
            writeFile(dir.path() / ".ostracloud", "");
        } else {
            fs::create_directories(dir.path() / ".ostracloud");
        }
        Outcome o = runOstra({"setup", "scaffold"}, dir.path());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(errorField(o.err), "current directory is already a Ostra Zirer project");
        // The refusal has to come before any file is written, so the directory is left as it was.
        EXPECT_FALSE(fs::exists(dir.path() / "config.yaml"));
    }
}

// An existing file is not a failure: its content stays, a warning on standard error names it, and
// the status is still 0.
TEST(Scaffold, KeepsTheOperatorsFiles) {
    ScratchDir dir;
    writeFile(dir.path() / "README.md", "mine\n");
    writeFile(dir.path() / "config.yaml", "cluster:\n  name: kept\n");
    Outcome o = runOstra({"setup", "scaffold"}, dir.path());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(readAll(dir.path() / "README.md"), "mine\n");
    EXPECT_EQ(readAll(dir.path() / "config.yaml"), "cluster:\n  name: kept\n");
    EXPECT_THAT(o.err, HasSubstr("WARNING: README.md already exists; leaving it unchanged\n"));
    EXPECT_THAT(o.err, HasSubstr("WARNING: config.yaml already exists; leaving it unchanged\n"));
}

// Only a marker in the current directory itself makes scaffold refuse. One in a parent directory
// does not, so a project can be created inside another.
TEST(Scaffold, NestedProjectInsideAnother) {
    ScratchDir dir;
    scaffold(dir.path());
    fs::create_directories(dir.path() / "sub");
    Outcome o = runOstra({"setup", "scaffold"}, dir.path() / "sub");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub/.ostracloud"));
}

}  // namespace
}  // namespace ostra::test

namespace ostra::test {
namespace {

TEST_F(ProjectTest, TemplateCompile) {
    Outcome o = run({"template", "compile"}, "Hello {{.config.cluster.name}}\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Hello demo\n");
    // The secret function and the .secrets map have to lead to the same value.
    EXPECT_EQ(
        run({"template", "compile"}, "{{ secret \"db.password\" }}/{{ .secrets.db.password }}").out,
        "s3cret/s3cret");
    // The config function does not follow the list index that config get accepts for this same
    // path. It finds nothing, and the template prints that as "<no value>".
    EXPECT_EQ(run({"template", "compile"}, "{{ config \"cluster.nodes[0].ip\" }}").out,
              "<no value>");
    Outcome empty = run({"template", "compile"}, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    Outcome bad = run({"template", "compile"}, "{{ .config.cluster");
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(errorField(bad.err),
                StartsWith("processing template: parsing template: template: ostra:"));
    EXPECT_EQ(bad.out, "");
    // The text "partial " comes before the failing action, yet standard output stays empty: output
    // is held back until the whole template has rendered.
    Outcome exec = run({"template", "compile"}, "partial {{ .config.cluster.name.x }}");
    EXPECT_THAT(errorField(exec.err), StartsWith("processing template: executing template: "));
    EXPECT_EQ(exec.out, "");
}

TEST_F(ProjectTest, TemplateCompileStrictAndFiles) {
    // Positions are line:column with the column counted from zero, and they point at the second
    // field of the chain. In "{{ .config.nope.deeper }}" .config starts at column 3 and .nope at
    // 10, hence 1:10. The error names nope, the first key that is missing, and never gets to
    // deeper.
    struct Case {
        const char* text;
        const char* out;    // with --strict
        const char* error;  // with --strict; "" when it renders
    } cases[] = {
        {"{{ .config.cluster.name }}", "demo", ""},
        {"a\n  {{ .config.cluster.nmae }}", "",
         "template: ostra:2:12: executing \"ostra\" at <.config.cluster.nmae>: map has no entry for key \"nmae\""},
        {"{{ .config.nope.deeper }}", "",
         "template: ostra:1:10: executing \"ostra\" at <.config.nope.deeper>: map has no entry for key \"nope\""},
        // Only map fields are strict: the lookup functions and index keep their nil.
        {"{{ config \"cluster.nope\" }}|{{ index .config.cluster \"nope\" }}",
         "<no value>|<no value>", ""},
        {"{{ with .config.cluster }}{{ .settings.b }}{{ end }}", "",
         "template: ostra:1:38: executing \"ostra\" at <.settings.b>: map has no entry for key \"b\""},
    };
    for (const Case& c : cases) {
        // Adds the template text to any failure reported in this round of the loop.
        SCOPED_TRACE(c.text);
        Outcome o = run({"template", "compile", "--strict"}, c.text);
        EXPECT_EQ(o.out, c.out);
        // An empty error marks a case that renders, so this picks between expecting status 1 with
        // a message and expecting status 0.
        if (*c.error) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(errorField(o.err),
                      std::string("processing template: executing template: ") + c.error);
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
        }
    }
    // Without --strict a missing key prints as before.
    EXPECT_EQ(run({"template", "compile"}, "{{ .config.cluster.nmae }}").out, "<no value>");

    // Files instead of standard input, in the order given, named in positions; one failing
    // file prints nothing at all.
    writeFile(dir.path() / "a.tpl", "A {{ .config.cluster.name }}\n");
    writeFile(dir.path() / "b.tpl", "B {{ .secrets.db.password }}\n");
    writeFile(dir.path() / "c.tpl", "C\n{{ .config.x }}\n");
    // Text is supplied on standard input as well, to show that none of it reaches the output once
    // files are named.
    Outcome files = run({"template", "compile", "a.tpl", "b.tpl"}, "ignored");
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(files.out, "A demo\nB s3cret\n");
    // a.tpl renders without trouble, but its output must not appear because c.tpl after it fails.
    Outcome failing = run({"template", "compile", "--strict", "a.tpl", "c.tpl"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, "");
    // The file name takes the place of "ostra", the name used for standard input, both in the
    // position and after executing.
    EXPECT_EQ(errorField(failing.err),
              "processing template: executing template: template: c.tpl:2:10: executing "
              "\"c.tpl\" at <.config.x>: map has no entry for key \"x\"");
    // A file that cannot be read has its own prefix, which sets it apart from errors inside a
    // template.
    Outcome missing = run({"template", "compile", "nope.tpl"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(errorField(missing.err), StartsWith("reading template file: "));
}

// The template uses no secret, yet it fails: the secrets are loaded when the engine is created,
// before any text is looked at.
TEST_F(ProjectTest, TemplateCompileNeedsSecrets) {
    fs::remove(dir.path() / "secrets.yaml");
    Outcome o = run({"template", "compile"}, "x");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(errorField(o.err), "creating template engine: loading secrets: file not found: " +
                                     (dir.path() / "secrets.yaml").string());
}

}  // namespace
}  // namespace ostra::test

namespace ostra::test {
namespace {

// An interrupt ends ostra at once with status 1 and prints nothing, here while it waits for
// a template on standard input.
TEST_F(ProjectTest, InterruptEndsWithStatusOneSilently) {
    for (int sig : {SIGINT, SIGTERM}) {
        // The parent keeps the write end of in open until the end of the round, so the program
        // sees no end of input and only the signal can end its wait.
        int in[2], err[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(err), 0);
        pid_t pid = ::fork();
        // Both outputs of the child go to the one pipe, so text on either would be noticed. If
        // exec fails, the child leaves with 127, which the status check below rejects.
        if (pid == 0) {
            ::chdir(dir.path().c_str());
            ::dup2(in[0], 0);
            ::dup2(err[1], 1);
            ::dup2(err[1], 2);
            ::close(in[1]);
            ::execl(OSTRA_BINARY, OSTRA_BINARY, "template", "compile", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        // Long enough for the handlers to be in place even on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The program has to exit by itself. Left to the signal's default action it would count as
        // killed, and WIFEXITED would be false.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        char buf[256];
        // A result of 0 is end of file with nothing written. It can arrive only because the parent
        // closed its own write end above and the child has ended; otherwise this read would block.
        EXPECT_EQ(::read(err[0], buf, sizeof buf), 0);
        ::close(err[0]);
        ::close(in[1]);
    }
}

}  // namespace
}  // namespace ostra::test
