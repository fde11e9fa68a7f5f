// ostra app list: what counts as installable, the installed state, and the three forms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/apps_catalog/fixture.hpp"

namespace ostra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Exactly 40 bytes, the widest description the plain table shows whole.
const std::string kDesc40(40, 'd');
// One byte over that width. The table keeps the first 37 bytes and adds "...", 40 in all, so the
// row ends in "all t...".
const std::string kDesc41 = "Forty-one bytes of description, all told.";
// 36 bytes, then a two-byte character across the 37-byte cut.
const std::string kDescUtf8 = std::string(36, 'x') + "\xc3\xa9" + "yyyy";

// Ends both table forms. The 3 counts pg, uni and web from SetUp, so another installable template
// there changes this text as well as the rows.
const std::string kUsage =
    "INFO: \n"
    "INFO: Total installable apps: 3\n"
    "INFO: \n"
    "INFO: Usage:\n"
    "INFO:   ostra app fetch <app>    # Fetch app template to project\n"
    "INFO:   ostra app deploy <app>   # Deploy app to Kubernetes\n";

// Eight entries go under the installation's apps, and just pg, uni and web are installable. The
// other five each fail in their own way: a plain file, no manifest, a manifest that does not
// parse, install: false, and a pipe in place of the manifest.
class AppList : public testing::Test {
protected:
    void SetUp() override {
        writeFile(f.root() / "apps/afile", "name: afile\ninstall: true\n");
        f.addTemplate("bare", {{"readme", "no manifest"}});
        // The bracket is never closed, so the whole document fails to parse and its "install:
        // true" does not count. The entry is passed over without a message, as the empty stderr in
        // the first test shows.
        f.addTemplate("broken", {{"manifest.yaml", "name: [\ninstall: true\n"}});
        f.addTemplate("hidden", {{"manifest.yaml", "name: hidden\ninstall: false\n"}});
        fs::create_directories(f.root() / "apps/piped");  // a pipe must not stall the listing
        ::mkfifo((f.root() / "apps/piped/manifest.yaml").c_str(), 0644);
        // The shown name is the manifest's; the installed state goes by the directory name.
        f.addTemplate("pg",
                      {{"manifest.yaml",
                        "name: postgresql\nversion: \"15\"\ndescription: " + kDesc40 +
                            "\ninstall: true\nicon: " + std::string(31, 'i') +
                            "\nrequires:\n  - name: alpha\n  - name: beta\n  - name: gamma\n"}});
        // "install: yes" counts as true here. The two-byte letter in the name shows that columns
        // are padded by characters: five of them plus 11 spaces fill the 16-wide NAME column,
        // where counting bytes would give 10 spaces.
        f.addTemplate("uni", {{"manifest.yaml", "name: na\xc3\xafve\nversion: v1\ndescription: " +
                                                    kDescUtf8 + "\ninstall: yes\n"}});
        // The version is an unquoted number, yet it is shown as the text 2, and the JSON and YAML
        // forms quote it.
        f.addTemplate("web", {{"manifest.yaml", "name: web\nversion: 2\ndescription: " + kDesc41 +
                                                    "\ninstall: true\nicon: web.png\n"}});
        // These three project manifests give the three installed states: pg shows its own version
        // 14 beside the template's 15, web has no version and shows a blank, and uni does not
        // parse and shows NO although its directory exists.
        writeFile(f.home() / "apps/pg/manifest.yaml", "version: \"14\"\n");
        writeFile(f.home() / "apps/web/manifest.yaml", "name: web\n");
        writeFile(f.home() / "apps/uni/manifest.yaml", "version: [broken\n");
    }
    // GoogleTest builds a new fixture object for each test, so templates added or directories
    // removed in one test do not reach the next.
    AppsFixture f;
};

// The order is that of the directories pg, uni, web. Sorted by the shown names, the second row
// would come before postgresql.
TEST_F(AppList, TableListsInstallableAppsInDirectoryOrder) {
    Outcome o = f.run({"app", "list"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(
        o.out,
        "\n=== Available Ostra Zirer Apps ===\n\n"
        "NAME            VERSION    INSTALLED    DESCRIPTION\n"
        "----            -------    ---------    -----------\n"
        "postgresql      15         14           " +
            kDesc40 +
            "\n"
            "na\xc3\xafve           v1         NO           " +
            std::string(36, 'x') +
            "...\n"
            "web             2                       Forty-one bytes of description, all t...\n" +
            kUsage);
}

// REQUIRES is 15 wide: "alpha,beta,gamma" has 16 characters, so 12 are kept and "..." added. ICON
// is cut to 30, 27 of the 31 letters plus the dots. A 41-character description stays whole and
// pushes the rest of its row one place to the right.
TEST_F(AppList, VerboseTableCutsRequiresAndIconButNotTheDescription) {
    Outcome o = f.run({"app", "list", "-v"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(
        o.out,
        "\n=== Available Ostra Zirer Apps (verbose) ===\n\n"
        "NAME            VERSION    INSTALLED    DESCRIPTION                              REQUIRES        ICON\n"
        "----            -------    ---------    -----------                              --------        ----\n"
        "postgresql      15         14           " +
            kDesc40 + " alpha,beta,g... " + std::string(27, 'i') +
            "...\n"
            "na\xc3\xafve           v1         NO           " +
            kDescUtf8 +
            "                 \n"
            "web             2                       " +
            kDesc41 + "                 web.png\n" + kUsage);
}

// The search ignores case, and total counts the matches, not all installable apps. Empty fields
// are still written in this form, requires as [] and the others as "".
TEST_F(AppList, JsonForm) {
    Outcome o = f.run({"app", "list", "--format", "json", "--search", "WEB"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "{\n"
              "  \"apps\": [\n"
              "    {\n"
              "      \"name\": \"web\",\n"
              "      \"version\": \"2\",\n"
              "      \"description\": \"" +
                  kDesc41 +
                  "\",\n"
                  "      \"icon\": \"web.png\",\n"
                  "      \"requires\": [],\n"
                  "      \"installed\": \"\",\n"
                  "      \"installed_version\": \"\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"total\": 1\n"
                  "}\n");
}

TEST_F(AppList, JsonEscapesAndSeparatesRows) {
    // Inside YAML single quotes the double quotes and the backslash are literal, so the name holds
    // both characters that JSON must escape. The manifest has no version or description, which
    // does not keep the app out of the list.
    f.addTemplate(
        "q", {{"manifest.yaml",
               "name: 'say \"hi\" \\ now'\ninstall: true\nrequires: [{name: a}, {name: b}]\n"}});
    Outcome o = f.run({"app", "list", "--format=json", "--search", "say"});
    EXPECT_THAT(o.out, HasSubstr("      \"name\": \"say \\\"hi\\\" \\\\ now\",\n"));
    EXPECT_THAT(o.out,
                HasSubstr("      \"requires\": [\"a\", \"b\"],\n      \"installed\": \"NO\",\n"));
    // The separator between objects needs more than one row, so this run leaves the search out:
    // the three apps of SetUp and q make 4.
    Outcome all = f.run({"app", "list", "--format=json"});
    EXPECT_THAT(all.out, HasSubstr("    },\n    {\n"));
    EXPECT_THAT(all.out, HasSubstr("  \"total\": 4\n}\n"));
}

TEST_F(AppList, YamlFormQuotesWhatWouldNotReadBack) {
    f.addTemplate("q", {{"manifest.yaml",
                         "name: q\nversion: \"true\"\ndescription: 'a: b # c'\ninstall: true\n"}});
    Outcome o = f.run({"app", "list", "--format", "yaml"});
    EXPECT_EQ(o.status, 0) << o.err;
    // 15, 14 and 2 would read back as numbers and "true" as a boolean, and ": " or " #" would
    // break the description, so these are quoted while v1 stays plain. Unlike JSON, this form
    // leaves out an empty icon, requires or installed_version. The directory q sorts between pg
    // and uni.
    EXPECT_EQ(o.out,
              "apps:\n"
              "- name: postgresql\n"
              "  version: \"15\"\n"
              "  description: " +
                  kDesc40 +
                  "\n"
                  "  installed: \"14\"\n"
                  "  installed_version: \"14\"\n"
                  "  icon: " +
                  std::string(31, 'i') +
                  "\n"
                  "  requires:\n"
                  "    - alpha\n"
                  "    - beta\n"
                  "    - gamma\n"
                  "- name: q\n"
                  "  version: \"true\"\n"
                  "  description: \"a: b # c\"\n"
                  "  installed: NO\n"
                  "- name: na\xc3\xafve\n"
                  "  version: v1\n"
                  "  description: " +
                  kDescUtf8 +
                  "\n"
                  "  installed: NO\n"
                  "- name: web\n"
                  "  version: \"2\"\n"
                  "  description: " +
                  kDesc41 +
                  "\n"
                  "  installed: \"\"\n"
                  "  icon: web.png\n");
}

TEST_F(AppList, OtherFormatsGiveTheTable) {
    // Format names are matched by case, so "JSON" is as unknown as "xml". Neither is an error: the
    // status stays 0 and the table appears.
    for (const char* format : {"JSON", "xml", ""}) {
        Outcome o = f.run({"app", "list", std::string("--format=") + format});
        EXPECT_EQ(o.status, 0) << format;
        EXPECT_THAT(o.out, StartsWith("\n=== Available Ostra Zirer Apps ===\n")) << format;
    }
}

TEST_F(AppList, SearchLooksAtNameAndDescription) {
    // "dddd" and "forty-ONE" match descriptions only, and the accented capital shows that case
    // folding goes beyond ASCII. "pg" is just a directory name, which the search does not look at.
    struct Case {
        const char* query;
        const char* firstName;  // nullptr: nothing matches
    } cases[] = {{"POSTGRES", "postgresql"},
                 {"forty-ONE", "web"},
                 {"dddd", "postgresql"},
                 {"NA\xc3\x8fVE", "na\xc3\xafve"},
                 {"pg", nullptr}};
    for (const Case& c : cases) {
        Outcome o = f.run({"app", "list", "--format", "yaml", "--search", c.query});
        EXPECT_EQ(o.status, 0) << c.query;
        if (c.firstName) {
            EXPECT_THAT(o.out, StartsWith(std::string("apps:\n- name: ") + c.firstName + "\n"))
                << c.query;
        } else {
            // No match is a warning and not a failure: the status is still 0, and stdout stays
            // empty, without even an "apps:" line.
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "WARNING: No applications found matching criteria\n");
        }
    }
}

TEST_F(AppList, WithoutAProjectNothingIsInstalled) {
    // The working directory decides which project is asked. The fixture's home still holds pg at
    // version 14, but a run from elsewhere does not see it, while the templates still come from
    // OC_ROOT.
    Outcome o = f.run({"app", "list", "--format", "json"}, "", {}, f.elsewhere());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, Not(HasSubstr("\"installed\": \"14\"")));
    EXPECT_THAT(o.out, HasSubstr("\"name\": \"postgresql\",\n      \"version\": \"15\",\n"));
}

TEST_F(AppList, Failures) {
    Outcome unset = f.run({"app", "list"}, "", {{"OC_ROOT", ""}});
    EXPECT_EQ(unset.status, 1);
    EXPECT_EQ(errorField(unset.err),
              "OC_ROOT is not set. Please set the OC_ROOT environment variable to your Ostra Zirer "
              "installation directory");

    // The steps build on each other: first the directory is missing, then a plain file takes its
    // name. The path then exists, so the second error comes from opening it and reads differently.
    fs::remove_all(f.root() / "apps");
    Outcome missing = f.run({"app", "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(errorField(missing.err),
              "apps directory not found at " + (f.root() / "apps").string());

    writeFile(f.root() / "apps", "not a directory");
    Outcome unreadable = f.run({"app", "list"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(errorField(unreadable.err), "failed to read apps: reading apps directory: open " +
                                              (f.root() / "apps").string() + ": not a directory");
}

}  // namespace
}  // namespace ostra::test
