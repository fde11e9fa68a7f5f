// ostra app fetch and ostra app add: the question, the copies and their modes, the settings,
// and every way they fail.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/apps_catalog/fixture.hpp"

namespace ostra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the fetch and add commands and compares exit status, both output streams and the files left
// behind. AppFetch covers the step from an installation's template to the project's cache, AppAdd
// the step from that cache to apps/ and config.yaml. The add tests write the cache directly, so
// with one exception they do not depend on fetch. Long messages are often compared whole, so a
// change of wording has to be made here as well.
constexpr const char* kNoProject =
    "this command requires a Ostra Zirer project directory. Run 'ostra setup scaffold' to create one, or "
    "run from within an existing project";
constexpr const char* kNoRoot =
    "OC_ROOT is not set. Please set the OC_ROOT environment variable to your Ostra Zirer installation directory";

// The tests start from one template with a manifest, a script and a subfolder. Its description and
// version differ from those of the built-in catalogue, so the output shows which source was used.
class AppFetch : public testing::Test {
protected:
    void SetUp() override {
        f.addTemplate("nextcloud",
                      {{"manifest.yaml", "name: nextcloud\nversion: \"28\"\ndescription: Files\n"},
                       {"bin/run.sh", "#!/bin/sh\n"},
                       {"doctor/kustomization.yaml", "resources: []\n"}});
        // These modes differ from what a newly created file or directory gets under the usual
        // mask, which lets the copy test tell copied bits from fresh ones.
        fs::permissions(f.root() / "apps/nextcloud/bin/run.sh", fs::perms(0755));
        fs::permissions(f.root() / "apps/nextcloud/doctor", fs::perms(0700));
    }

    // The output from the start of the copy onwards. It is the same for a first fetch, a confirmed
    // replacement and --update; what comes before it differs from test to test.
    std::string fetched(const std::string& name) const {
        std::string source = (f.root() / "apps" / name).string(), target = f.cached(name).string();
        return "INFO: Fetching app '" + name + "' from " + source + " to " + target + "\n" +
               "SUCCESS: Successfully fetched app '" + name +
               "' to cache\n"
               "INFO: \n"
               "INFO: Next steps:\n"
               "INFO:   ostra app add " +
               name +
               "     # Add to project with configuration\n"
               "INFO:   ostra app deploy " +
               name + "   # Deploy to cluster\n";
    }

    AppsFixture f;
};

TEST_F(AppFetch, CopiesTheWholeTreeWithTheStatedModes) {
    Outcome o = f.run({"app", "fetch", "nextcloud"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "\n=== Fetching Application ===\n\n"
              "INFO: App: nextcloud\n"
              "INFO: Description: Files\n"
              "INFO: Version: 28\n" +
                  fetched("nextcloud"));
    EXPECT_EQ(readAll((f.cached("nextcloud") / "doctor/kustomization.yaml").string()),
              "resources: []\n");
    // File and directory modes are treated differently: the script loses its execute bit, while
    // the directory below keeps its 0700.
    EXPECT_EQ(modeOf(f.cached("nextcloud") / "bin/run.sh"), 0644u);  // 0666 less the mask
    EXPECT_EQ(modeOf(f.cached("nextcloud") / "doctor"), 0700u);      // the template's bits
    EXPECT_EQ(modeOf(f.cached("nextcloud") / "bin"), 0755u);
    // Fetch describes the application from the template's manifest and leaves no catalogue file
    // behind.
    EXPECT_FALSE(fs::exists(f.home() / ".ostracloud/cache/catalog.yaml"));
}

TEST_F(AppFetch, AnExistingCopyIsReplacedOnlyAfterYes) {
    // One y in either case counts as yes, with spaces around it or without the line break. An
    // empty line, the end of the input and the full word "yes" count as no.
    struct Case {
        const char* input;
        bool replaced;
    } cases[] = {{"y\n", true}, {"Y\n", true}, {"y", true},      {"  y  \n", true}, {"n\n", false},
                 {"\n", false}, {"", false},   {"yes\n", false}, {"y y\n", false},  {"N\n", false}};
    for (const Case& c : cases) {
        // Each round starts with a cached copy that holds old.txt alone, so nothing is left over
        // from the round before.
        fs::remove_all(f.cached("nextcloud"));
        writeFile(f.cached("nextcloud") / "old.txt", "old\n");
        Outcome o = f.run({"app", "fetch", "nextcloud"}, c.input);
        std::string label = std::string("input [") + c.input + "]";
        EXPECT_EQ(o.status, 0) << label;
        // The warning goes to the error stream and the question to standard output, so they are
        // checked apart. Declining is no failure: the status is 0 either way.
        EXPECT_EQ(o.err, "WARNING: Cache directory " + f.cached("nextcloud").string() +
                             " already exists\n")
            << label;
        std::string asked =
            "\n=== Fetching Application ===\n\n"
            "INFO: App: nextcloud\nINFO: Description: Files\nINFO: Version: 28\n"
            "Do you want to overwrite it? (y/N): ";
        EXPECT_EQ(o.out, asked + (c.replaced ? fetched("nextcloud") : "INFO: Fetch cancelled\n"))
            << label;
        // After a yes the old file must be gone: the copy is replaced, not merged with what was
        // there.
        EXPECT_EQ(fs::exists(f.cached("nextcloud") / "old.txt"), !c.replaced) << label;
        EXPECT_EQ(fs::exists(f.cached("nextcloud") / "manifest.yaml"), c.replaced) << label;
    }
}

TEST_F(AppFetch, UpdateReplacesWithoutAsking) {
    // This file is not in the template, so it would survive if --update merely copied over the old
    // directory.
    writeFile(f.cached("nextcloud") / "gone.txt", "deleted from the template since\n");
    // An "n" waits on the input: if the command asked after all, the fetch would be cancelled and
    // the test would fail.
    Outcome o = f.run({"app", "fetch", "nextcloud", "--update"}, "n\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_THAT(o.out, HasSubstr("INFO: Version: 28\nINFO: Updating cached app 'nextcloud'\n" +
                                 fetched("nextcloud")));
    EXPECT_FALSE(fs::exists(f.cached("nextcloud") / "gone.txt"));
    EXPECT_TRUE(fs::exists(f.cached("nextcloud") / "manifest.yaml"));
}

TEST_F(AppFetch, TemplateWithoutUsableManifestIsFetchedAllTheSame) {
    // One template has no manifest and the other has one that does not parse. In both cases the
    // Description and Version lines are left out and the fetch goes on.
    f.addTemplate("plain", {{"deploy.yaml", "kind: x\n"}});
    f.addTemplate("garbled", {{"manifest.yaml", "version: [\n"}});
    for (const char* name : {"plain", "garbled"}) {
        Outcome o = f.run({"app", "fetch", name});
        EXPECT_EQ(o.status, 0) << name;
        EXPECT_EQ(o.out, "\n=== Fetching Application ===\n\nINFO: App: " + std::string(name) +
                             "\n" + fetched(name));
    }
    // Cached without a manifest, it cannot be added.
    Outcome add = f.run({"app", "add", "plain"});
    EXPECT_EQ(add.status, 0);
    EXPECT_EQ(add.err, "WARNING: App 'plain' is not cached locally\n");
}

TEST_F(AppFetch, Failures) {
    writeFile(f.root() / "apps/piped/manifest.yaml", "");
    // A named pipe cannot be copied as a file, and opening it for reading would wait for a writer.
    // It makes the copy fail in the same way for root, which a file without read permission would
    // not.
    ASSERT_EQ(::mkfifo((f.root() / "apps/piped/zz").c_str(), 0644), 0);
    // The first case lacks both OC_ROOT and a project; its error shows that OC_ROOT is checked
    // first.
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool inProject;
        std::string error;
    } cases[] = {
        {{"nextcloud"}, {{"OC_ROOT", ""}}, false, kNoRoot},
        {{"nextcloud"}, {}, false, kNoProject},
        {{"nope"}, {}, true, "app 'nope' not found at " + (f.root() / "apps/nope").string()},
        {{"piped"},
         {},
         true,
         "copying app directory: read " + (f.root() / "apps/piped/zz").string() +
             ": not a regular file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"app", "fetch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = f.run(args, "", c.env, c.inProject ? f.home() : f.elsewhere());
        EXPECT_EQ(o.status, 1) << c.error;
        EXPECT_EQ(errorField(o.err), c.error);
    }
    // No half-copied template is left to pass for a cached one.
    EXPECT_FALSE(fs::exists(f.cached("piped")));
    // The clean-up removes the application's own directory and leaves the parent, which may hold
    // other cached templates.
    EXPECT_TRUE(fs::is_directory(f.home() / ".ostracloud/cache/apps"));

    // With a file where the cache directory belongs, the command fails while creating directories,
    // before it copies.
    fs::remove_all(f.home() / ".ostracloud/cache");
    writeFile(f.home() / ".ostracloud/cache", "a file in the way");
    Outcome blocked = f.run({"app", "fetch", "nextcloud"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_THAT(errorField(blocked.err), StartsWith("creating cache directory: mkdir "));
}

TEST(AppNames, RefusedBeforeAnythingHappens) {
    AppsFixture f;
    f.addTemplate("a", {{"manifest.yaml", ""}});
    // A name becomes a directory below apps/ and a step in the path apps.<name>. A slash or ".."
    // would lead elsewhere in the file system, and a dot or bracket would be read as further steps
    // of the path.
    for (const char* name : {"", ".", "..", "a.b", "a/b", "-x", "a b", "x[0]", "a\\b"}) {
        for (const char* command : {"fetch", "add"}) {
            // The "--" ends the options, so "-x" reaches the name check and is not taken for a
            // flag.
            Outcome o = f.run({"app", command, "--", name}, "y\n");
            EXPECT_EQ(o.status, 1) << command << " [" << name << "]";
            EXPECT_THAT(errorField(o.err), StartsWith("invalid app name "))
                << command << " [" << name << "]";
            // Not even the heading is printed, so the name is checked before the command starts
            // its work.
            EXPECT_EQ(o.out, "") << command << " [" << name << "]";
        }
    }
    EXPECT_FALSE(fs::exists(f.home() / ".ostracloud/cache/apps"));
    EXPECT_FALSE(fs::exists(f.home() / "config.yaml"));
}

// Holds what the add tests share: cache puts a template where fetch would leave it, and config
// returns the project's settings as they are on disk at the time of the call.
class AppAdd : public testing::Test {
protected:
    // The files should include manifest.yaml, since without it the application does not count as
    // cached.
    void cache(const std::string& name, const std::map<std::string, std::string>& files) {
        for (const auto& [path, content] : files) writeFile(f.cached(name) / path, content);
    }
    std::string config() const { return readAll((f.home() / "config.yaml").string()); }
    AppsFixture f;
};

TEST_F(AppAdd, CopiesTheTemplateAndWritesDefaults) {
    // This manifest does not say install: true, so the description and the version "latest" come
    // from the catalogue, not the "28" given here.
    cache("nextcloud", {{"manifest.yaml", "version: \"28\"\n"},
                        {"bin/run.sh", "#!/bin/sh\n"},
                        {"doctor/kustomization.yaml", "resources: []\n"}});
    fs::permissions(f.cached("nextcloud") / "bin/run.sh", fs::perms(0755));
    fs::permissions(f.cached("nextcloud") / "doctor", fs::perms(0700));
    // There are settings for the application but no directory in apps/, so it does not count as
    // added. Afterwards old is gone, enabled is false again, and the keys are sorted, with apps
    // before cluster.
    writeFile(
        f.home() / "config.yaml",
        "cluster:\n    name: c\napps:\n    nextcloud:\n        old: 1\n        enabled: true\n");

    // OC_ROOT is emptied because add works from the project and its cache and needs no
    // installation.
    Outcome o = f.run({"app", "add", "nextcloud"}, "", {{"OC_ROOT", ""}});
    EXPECT_EQ(o.status, 0) << o.err;
    std::string appDir = (f.home() / "apps/nextcloud").string();
    EXPECT_EQ(o.out,
              "\n=== Adding Application ===\n\n"
              "INFO: App: nextcloud\n"
              "INFO: Description: Self-hosted file sync and share platform\n"
              "INFO: Version: latest\n"
              "INFO: Dependencies: [postgresql]\n"
              "INFO: Consider adding it first: ostra app add postgresql\n"
              "SUCCESS: Added default configuration to config.yaml\n"
              "SUCCESS: App 'nextcloud' added to project\n"
              "INFO: \n"
              "INFO: App directory: " +
                  appDir +
                  "\n"
                  "INFO: Next steps:\n"
                  "INFO:   ostra config set apps.nextcloud.enabled true\n"
                  "INFO:   ostra app deploy nextcloud\n");
    // A missing dependency gives a warning and a hint; the application is added all the same.
    EXPECT_EQ(o.err, "WARNING: Dependency 'postgresql' not found in project\n");
    // apps.nextcloud replaced whole; the rest of the document kept.
    EXPECT_EQ(
        config(),
        "apps:\n    nextcloud:\n        enabled: false\n        image: nextcloud:latest\ncluster:\n    name: c\n");
    EXPECT_EQ(readAll(appDir + "/doctor/kustomization.yaml"), "resources: []\n");
    EXPECT_EQ(modeOf(appDir + "/bin/run.sh"), 0644u);
    // The cached directory has 0700, but the project's copy gets 0755: add does not carry over a
    // directory's bits as fetch does.
    EXPECT_EQ(modeOf(appDir + "/doctor"), 0755u);
    EXPECT_TRUE(fs::exists(f.cached("nextcloud") / "manifest.yaml"));  // the cache stays
    // Add loads the catalogue, and as there was no file yet, the built-in list was saved here.
    EXPECT_TRUE(fs::exists(f.home() / ".ostracloud/cache/catalog.yaml"));
}

TEST_F(AppAdd, PresentDependencyIsReported) {
    cache("nextcloud", {{"manifest.yaml", ""}});
    // An empty directory is enough: a dependency counts as found when apps/ has a directory of its
    // name.
    fs::create_directories(f.home() / "apps/postgresql");
    Outcome o = f.run({"app", "add", "nextcloud"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(
        o.out,
        HasSubstr("INFO: Dependencies: [postgresql]\nSUCCESS: Dependency 'postgresql' found\n"));
    EXPECT_EQ(o.err, "");
}

TEST_F(AppAdd, CatalogueSettingsOverrideTheDefaults) {
    // A valid catalogue file takes the place of the built-in list. Its enabled: true wins over the
    // default false, and the template expression in image is stored as text without being
    // evaluated.
    writeFile(f.home() / ".ostracloud/cache/catalog.yaml",
              "apps:\n  - name: custom\n    version: \"1\"\n    description: mine\n"
              "    config: {enabled: true, port: 8080, image: '{{ .config.x }}'}\n");
    cache("custom", {{"manifest.yaml", ""}});
    Outcome o = f.run({"app", "add", "custom"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out,
                HasSubstr("INFO: Description: mine\nINFO: Version: 1\nSUCCESS: Added default"));
    EXPECT_EQ(
        config(),
        "apps:\n    custom:\n        enabled: true\n        image: '{{ .config.x }}'\n        port: 8080\n");
}

// An installation's manifest (install: true) describes an application the catalogue does not
// know, with its own defaults, typed as YAML types them.
TEST_F(AppAdd, TheInstallationManifestDescribesTheApp) {
    // The manifest sets no enabled, so the default false stays beside its own settings. 2 is
    // written as a number and 5Gi as text.
    cache("wiki", {{"manifest.yaml",
                    "name: wiki\nversion: \"2.5\"\ndescription: Team wiki\ninstall: true\n"
                    "requires:\n  - name: postgresql\n"
                    "config: {image: 'wiki:2.5', replicas: 2, storage: 5Gi}\n"}});
    Outcome o = f.run({"app", "add", "wiki"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(
        o.out,
        HasSubstr(
            "INFO: Description: Team wiki\nINFO: Version: 2.5\nINFO: Dependencies: [postgresql]\n"));
    EXPECT_EQ(
        config(),
        "apps:\n    wiki:\n        enabled: false\n        image: wiki:2.5\n        replicas: 2\n"
        "        storage: 5Gi\n");

    // Fetch accepts a manifest that does not parse, but add stops on it, and does so before
    // creating the application's directory.
    cache("broken", {{"manifest.yaml", "install: [\n"}});
    Outcome broken = f.run({"app", "add", "broken"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(errorField(broken.err), StartsWith("reading app manifest: "));
    EXPECT_FALSE(fs::exists(f.home() / "apps/broken"));
}

TEST_F(AppAdd, NothingToDo) {
    // Not cached: a hint, success, nothing written.
    Outcome notCached = f.run({"app", "add", "nextcloud"});
    EXPECT_EQ(notCached.status, 0);
    EXPECT_EQ(notCached.err, "WARNING: App 'nextcloud' is not cached locally\n");
    EXPECT_THAT(notCached.out, HasSubstr("INFO: Run 'ostra app fetch nextcloud' first\n"));
    // The command ends before it loads the catalogue, so the built-in list is not saved either.
    EXPECT_FALSE(fs::exists(f.home() / ".ostracloud/cache/catalog.yaml"));

    // Already in the project: nothing copied, settings untouched.
    cache("nextcloud", {{"manifest.yaml", ""}, {"new.yaml", ""}});
    // The directory alone marks the application as present. The cache holds new.yaml, which would
    // turn up in the project if anything were copied.
    fs::create_directories(f.home() / "apps/nextcloud");
    writeFile(f.home() / "config.yaml", "apps:\n    nextcloud:\n        enabled: true\n");
    Outcome present = f.run({"app", "add", "nextcloud"});
    EXPECT_EQ(present.status, 0);
    EXPECT_EQ(present.err, "WARNING: App 'nextcloud' already exists in project\n");
    EXPECT_THAT(present.out,
                HasSubstr("INFO: App directory: " + (f.home() / "apps/nextcloud").string() + "\n"));
    EXPECT_FALSE(fs::exists(f.home() / "apps/nextcloud/new.yaml"));
    EXPECT_EQ(config(), "apps:\n    nextcloud:\n        enabled: true\n");
}

TEST_F(AppAdd, Failures) {
    Outcome noProject = f.run({"app", "add", "nextcloud"}, "", {}, f.elsewhere());
    EXPECT_EQ(noProject.status, 1);
    EXPECT_EQ(errorField(noProject.err), kNoProject);

    // It is cached, but its empty manifest does not say install: true and the built-in catalogue
    // does not list it, so nothing describes it. The command fails before copying.
    cache("custom", {{"manifest.yaml", ""}});
    Outcome unknown = f.run({"app", "add", "custom"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(errorField(unknown.err), "getting app info: app 'custom' not found in catalog");
    EXPECT_FALSE(fs::exists(f.home() / "apps/custom"));

    cache("traefik", {{"manifest.yaml", ""}});
    // The named pipe makes the copy fail part of the way through the command, as in the fetch
    // test.
    ASSERT_EQ(::mkfifo((f.cached("traefik") / "zz").c_str(), 0644), 0);
    Outcome copy = f.run({"app", "add", "traefik"});
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(errorField(copy.err), "copying app template: read " +
                                        (f.cached("traefik") / "zz").string() +
                                        ": not a regular file");
    EXPECT_FALSE(fs::exists(f.home() / "apps/traefik"));  // no half copy to pass for an added app
    // The settings come after the copy, so a failed copy leaves no entry for an application that
    // is not there.
    EXPECT_FALSE(fs::exists(f.home() / "config.yaml"));
}

TEST_F(AppAdd, UnwritableSettingsOnlyWarn) {
    cache("postgresql", {{"manifest.yaml", ""}});
    // This blocks the write for root as well, which a read-only file would not do.
    fs::create_directories(f.home() / "config.yaml");  // a directory where the file should be
    Outcome o = f.run({"app", "add", "postgresql"});
    // The files are already in place when the settings fail, so the command warns, keeps the copy
    // and ends with status 0.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, StartsWith("WARNING: Failed to add app configuration: setting config: "));
    EXPECT_THAT(o.out, HasSubstr("SUCCESS: App 'postgresql' added to project\n"));
    EXPECT_TRUE(fs::exists(f.home() / "apps/postgresql/manifest.yaml"));
}

}  // namespace
}  // namespace ostra::test
