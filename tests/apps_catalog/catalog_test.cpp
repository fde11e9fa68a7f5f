// The catalogue: catalog.yaml's form, when the built-in list replaces it, loading once;
// and the manifest's decoding.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/apps/catalog.hpp"
#include "tests/support/files.hpp"

namespace ostra::apps {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::ScratchDir;
using test::writeFile;
using ::testing::HasSubstr;
using value::Value;

// Checks the catalogue code by direct calls: encoding and decoding of catalog.yaml, the built-in
// list, loading through a Catalog, and parsing of manifests. The loading tests prepare a scratch
// directory, load, and then compare both the applications in memory and the file on disk, because
// loading may write that file. names reduces a list to its names in order, so that two lists can
// be compared and printed easily.
std::vector<std::string> names(const std::vector<App>& apps) {
    std::vector<std::string> out;
    for (const App& a : apps) out.push_back(a.Name);
    return out;
}

TEST(CatalogFile, EveryEntryCarriesAllTenKeysInOrder) {
    // Just the name is set, so the output shows how empty fields are written: strings as "", lists
    // as [] and maps as {}. No key is dropped for being empty.
    App bare;
    bare.Name = "x";
    EXPECT_EQ(*EncodeCatalog({bare}),
              "apps:\n"
              "    - name: x\n"
              "      description: \"\"\n"
              "      version: \"\"\n"
              "      category: \"\"\n"
              "      homepage: \"\"\n"
              "      source: \"\"\n"
              "      tags: []\n"
              "      requires: []\n"
              "      provides: {}\n"
              "      config: {}\n");
    EXPECT_EQ(*EncodeCatalog({}), "apps: []\n");
}

TEST(CatalogFile, ReadsBackWhatItWrites) {
    std::vector<App> apps = BuiltinCatalog();
    App odd;
    odd.Name = "odd";
    // The line break calls for a block scalar, and ": " and " #" would be misread in plain YAML
    // text.
    odd.Description = "two\nlines: with # marks";
    // Read as a number, 1.10 would come back as 1.1; it has to stay text.
    odd.Version = "1.10";
    odd.Provides = {{"b", "y"}, {"a", "x"}};
    auto nested = Value::MakeMap();
    nested.AsMap()->entries["replicas"] = Value::Int(3);
    odd.Config = {{"enabled", Value::Bool(true)},
                  {"db", nested},
                  {"list", Value::MakeList({Value::String("a")})}};
    apps.push_back(odd);

    auto text = EncodeCatalog(apps);
    ASSERT_TRUE(text);
    auto back = DecodeCatalog(*text);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), apps.size());
    for (size_t i = 0; i < apps.size(); ++i) {
        const App &a = apps[i], &b = (*back)[i];
        // Config is left out of the tie because its values need DeepEqual, which the next check
        // uses.
        EXPECT_EQ(std::tie(a.Name, a.Description, a.Version, a.Category, a.Homepage, a.Source,
                           a.Tags, a.Requires, a.Provides),
                  std::tie(b.Name, b.Description, b.Version, b.Category, b.Homepage, b.Source,
                           b.Tags, b.Requires, b.Provides))
            << a.Name;
        EXPECT_TRUE(value::DeepEqual(Value::MakeMap(a.Config), Value::MakeMap(b.Config))) << a.Name;
    }
    // Nested values as the Go writer lays out a list of records.
    EXPECT_THAT(
        *text,
        HasSubstr(
            "    - name: odd\n      description: |-\n        two\n        lines: with # marks\n"));
    // The keys come out sorted, db before enabled, although Config was given with enabled first.
    EXPECT_THAT(
        *text,
        HasSubstr("      config:\n        db:\n            replicas: 3\n        enabled: true\n"
                  "        list:\n            - a\n"));
    EXPECT_THAT(*text, HasSubstr("      tags:\n        - files\n        - sync\n"));
}

TEST(BuiltinCatalog, FourEntriesAsListed) {
    std::vector<App> apps = BuiltinCatalog();
    EXPECT_EQ(names(apps),
              (std::vector<std::string>{"nextcloud", "postgresql", "traefik", "monitoring"}));
    EXPECT_EQ(apps[0].Requires, std::vector<std::string>{"postgresql"});
    EXPECT_EQ(apps[1].Version, "15");
    EXPECT_EQ(apps[2].Tags, (std::vector<std::string>{"proxy", "loadbalancer", "ingress"}));
    EXPECT_EQ(apps[3].Provides, (std::map<std::string, std::string>{{"monitoring", "prometheus"}}));
    for (const App& a : apps) {
        EXPECT_TRUE(a.Config.empty());
        EXPECT_TRUE(a.Source.ends_with("/app-" + a.Name)) << a.Source;
    }
}

TEST(LoadCatalog, BuiltinListWrittenWhenTheFileIsMissingOrUnusable) {
    // nullptr stands for no file at all and "" for an empty one; the two have different outcomes.
    for (const char* content :
         std::initializer_list<const char*>{"", "apps: [unclosed", "apps: 5\n", nullptr}) {
        ScratchDir dir;
        std::string cache = (dir.path() / "cache").string();
        std::string file = cache + "/catalog.yaml";
        // In the nullptr case the cache directory is not made either, so loading has to create it.
        if (content) writeFile(file, content);
        ::umask(022);
        Catalog catalog = NewCatalog(cache);
        std::string label = content ? content : "(missing)";
        if (content && *content == '\0') {
            // Parses, has no apps key: an empty catalogue, the file left alone.
            ASSERT_TRUE(catalog.LoadCatalog());
            EXPECT_TRUE(catalog.Apps().empty());
            EXPECT_EQ(readAll(file), "");
            continue;
        }
        ASSERT_TRUE(catalog.LoadCatalog()) << label;
        EXPECT_EQ(names(catalog.Apps()), names(BuiltinCatalog())) << label;
        // The unusable text is overwritten with the encoded built-in list, so the next load finds
        // a valid file.
        EXPECT_EQ(readAll(file), *EncodeCatalog(BuiltinCatalog())) << label;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask of 022 set before loading makes the expected mode independent of the
        // environment.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << label;
    }
}

TEST(LoadCatalog, ValidFileIsUsedAndLoadedOnce) {
    ScratchDir dir;
    std::string file = (dir.path() / "catalog.yaml").string();
    writeFile(file,
              "apps:\n  - name: mine\n    version: 2.10\n    config: {enabled: true, size: 5}\n");
    Catalog catalog = NewCatalog(dir.path().string());
    // No LoadCatalog call comes first: FindApp loads the catalogue itself when that has not been
    // done.
    auto found = catalog.FindApp("mine");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ((*found)->Version, "2.10");  // as written, not as a number
    // Settings keep their YAML type, so 5 is an integer here, while Version above is kept as text.
    EXPECT_EQ((*found)->Config.at("size").AsInt(), 5);
    // Loaded: later changes to the file are not seen, and the file is never rewritten.
    writeFile(file, "apps: []\n");
    EXPECT_TRUE(catalog.FindApp("mine"));
    // Names are matched with their case: "Mine" is not "mine".
    EXPECT_EQ(catalog.FindApp("Mine").error().message(), "app 'Mine' not found in catalog");
    EXPECT_EQ(catalog.FindApp("nextcloud").error().message(),
              "app 'nextcloud' not found in catalog");
    EXPECT_EQ(readAll(file), "apps: []\n");
}

TEST(LoadCatalog, FailedSaveFailsAndIsTriedAgain) {
    ScratchDir dir;
    // A directory cannot be created below a regular file, whatever the user's rights, so this
    // fails for root too.
    writeFile(dir.path() / "blocker", "a file where the cache directory should be");
    Catalog catalog = NewCatalog((dir.path() / "blocker/cache").string());
    auto r = catalog.LoadCatalog();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                ::testing::StartsWith("failed to load catalog: creating cache directory: mkdir "));
    // FindApp passes the loading error on unchanged and does not report the application as
    // unknown.
    EXPECT_EQ(catalog.FindApp("nextcloud").error().message(), r.error().message());
    fs::remove(dir.path() / "blocker");
    // The same Catalog object is used again: a failed load does not count as loaded, so once the
    // blocker is gone this call loads and saves the list.
    EXPECT_TRUE(catalog.FindApp("nextcloud"));
    EXPECT_TRUE(fs::exists(dir.path() / "blocker/cache/catalog.yaml"));

    fs::create_directories(dir.path() / "taken/catalog.yaml");  // a directory where the file goes
    Catalog taken = NewCatalog((dir.path() / "taken").string());
    // The cache directory exists this time, so the failure comes from writing the file and has
    // another message.
    EXPECT_THAT(taken.LoadCatalog().error().message(),
                ::testing::StartsWith("failed to load catalog: writing catalog file: "));
}

TEST(Catalog, IsAppCachedLooksForTheManifestOnly) {
    ScratchDir dir;
    Catalog catalog = NewCatalog(dir.path().string());
    fs::create_directories(dir.path() / "apps/empty");
    writeFile(dir.path() / "apps/full/manifest.yaml", "");
    // An empty manifest is enough: the check is for the file, not its content.
    EXPECT_TRUE(catalog.IsAppCached("full"));
    EXPECT_FALSE(catalog.IsAppCached("empty"));
    EXPECT_FALSE(catalog.IsAppCached("none"));
    // Asking whether an application is cached does not load the catalogue, which would have
    // written this file.
    EXPECT_FALSE(fs::exists(dir.path() / "catalog.yaml"));
}

TEST(Manifest, DecodesLikeAStruct) {
    // The sample mixes the lenient cases: a version that looks like a number, "yes" for a boolean,
    // and unknown keys, which are ignored.
    auto m = ParseManifest(
        "name: Pg\nversion: 1.10\ndescription: d\ninstall: yes\nicon: i\nrequires:\n  - name: a\n  - name: b\n"
        "requiredSecrets: [x]\nother: {deep: 1}\n");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Name, "Pg");
    EXPECT_EQ(m->Version, "1.10");
    EXPECT_TRUE(m->Install);
    EXPECT_EQ(m->Icon, "i");
    ASSERT_EQ(m->Requires.size(), 2u);
    EXPECT_EQ(m->Requires[1].Name, "b");

    // Empty text is a valid manifest with its fields at their defaults, not an error.
    auto empty = ParseManifest("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->Install);
    EXPECT_EQ(empty->Name, "");

    // These are values of the wrong type (a quoted "true" is text, not a boolean), list items that
    // are not maps, a list at the top, a repeated key and an unclosed brace.
    for (const char* bad :
         {"install: maybe\n", "install: 1\n", "install: \"true\"\n", "name: [a]\n", "requires: a\n",
          "requires: [a]\n", "- a\n", "name: a\nname: b\n", "{"}) {
        EXPECT_FALSE(ParseManifest(bad)) << bad;
    }
}

}  // namespace
}  // namespace ostra::apps
