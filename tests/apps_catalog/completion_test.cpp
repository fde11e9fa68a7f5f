// Completion of application names and dot paths through the real bash completion script.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "tests/apps_catalog/fixture.hpp"

namespace ostra::test {
namespace {

// Runs the completion function in a real bash and compares what it offers. SetUp saves the script
// printed by "ostra completion bash" and fills a project with the applications, templates,
// settings and secrets that the expected answers come from. complete then writes a small shell
// script that sources it, sets the words as bash does when Tab is pressed, calls the function and
// prints COMPREPLY. The tests compare that text whole, so the order of the candidates counts.
class AppCompletion : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
        Outcome script = f.run({"completion", "bash"});
        ASSERT_EQ(script.status, 0);
        writeFile(f.elsewhere() / "ostra.bash", script.out);
        // bad.name is no valid application name, and notes.txt below is a file, not a directory;
        // neither may be offered.
        for (const char* app : {"alpha", "beta", "bad.name"})
            fs::create_directories(f.home() / "apps" / app);
        writeFile(f.home() / "apps/notes.txt", "");
        f.addTemplate("immich", {{"manifest.yaml", ""}});
        f.addTemplate("nextcloud", {{"manifest.yaml", ""}});
        // nodesMax begins with nodes on purpose: it makes "cluster.nodes" ambiguous in the path
        // cases.
        writeFile(
            f.home() / "config.yaml",
            "cluster:\n    name: c\n    nodes:\n        - ip: 10.0.0.1\n        - ip: 10.0.0.2\n"
            "    nodesMax: 2\ncloud:\n    domain: d\n");
        writeFile(f.home() / "secrets.yaml", "cloud:\n    backupPassword: s\napiKey: k\n");
    }

    // COMPREPLY, one entry a line, after bash's completion function ran on the words.
    std::string complete(const std::vector<std::string>& words, const fs::path& cwd = {}) {
        // The binary is word 0, so words.size() is the index of the last word, the one being
        // completed: three words give COMP_CWORD=3.
        std::string list = std::string("'") + OSTRA_BINARY + "'";
        // Single quotes keep empty words and brackets as they are; a word must not contain a
        // single quote itself.
        for (const auto& w : words) list += " '" + w + "'";
        // With no candidates printf still prints one line break, so a reply of "\n" means that
        // nothing is offered.
        std::string script = "cd '" + (cwd.empty() ? f.home() : cwd).string() + "' && source '" +
                             (f.elsewhere() / "ostra.bash").string() + "' && COMP_WORDS=(" + list +
                             ") && COMP_CWORD=" + std::to_string(words.size()) +
                             " && _ostra_completions && printf '%s\\n' \"${COMPREPLY[@]}\"";
        writeFile(f.elsewhere() / "run.sh", script);
        // OC_HOME is removed so that the project is found from the directory or from --oc-home.
        // Error output joins the text, so a message from bash fails the comparison.
        std::string command = "env -u OC_HOME OC_ROOT='" + f.root().string() +
                              "' bash --norc --noprofile '" + (f.elsewhere() / "run.sh").string() +
                              "' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        std::string out;
        std::array<char, 4096> buf;
        for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;)
            out.append(buf.data(), n);
        return out;
    }

    AppsFixture f;
};

TEST_F(AppCompletion, ApplicationNames) {
    for (const char* command : {"deploy", "delete", "backup", "restore", "doctor"}) {
        EXPECT_EQ(complete({"app", command, ""}), "alpha\nbeta\n") << command;
    }
    EXPECT_EQ(complete({"app", "doctor", "b"}), "beta\n");
    EXPECT_EQ(complete({"app", "deploy", "alpha", ""}), "\n");  // one name only
    // The catalogue's (built-in here) and the installation's, once each.
    EXPECT_EQ(complete({"app", "fetch", ""}),
              "immich\nmonitoring\nnextcloud\npostgresql\ntraefik\n");
    EXPECT_EQ(complete({"app", "add", "n"}), "nextcloud\n");
    // --oc-home names another project, as it does for the command.
    EXPECT_EQ(complete({"--oc-home", f.home().string(), "app", "deploy", "a"}, f.elsewhere()),
              "alpha\n");
    EXPECT_FALSE(
        fs::exists(f.home() / ".ostracloud/cache/catalog.yaml"));  // completion writes nothing
}

// A full key that no other key extends is answered with its children, as "cluster" is.
// "cluster.nodes" also fits nodesMax, so both are offered, and "[" leads on to the indexes.
TEST_F(AppCompletion, DotPathsOneLevelAtATime) {
    struct Case {
        std::vector<std::string> words;
        std::string reply;
    } cases[] = {
        {{"config", "get", ""}, "cloud\ncluster\n"},
        {{"config", "get", "clu"}, "cluster\n"},
        {{"config", "get", "cluster"}, "cluster.name\ncluster.nodes\ncluster.nodesMax\n"},
        {{"config", "get", "cluster.nodes"}, "cluster.nodes\ncluster.nodesMax\n"},
        {{"config", "get", "cluster.nodesM"}, "cluster.nodesMax\n"},
        {{"config", "get", "cluster.nodes["}, "cluster.nodes[0]\ncluster.nodes[1]\n"},
        {{"config", "get", "cluster.nodes[1]"}, "cluster.nodes[1].ip\n"},
        {{"config", "set", "cloud."}, "cloud.domain\n"},
        {{"config", "set", "cloud.domain", ""}, "\n"},
        {{"config", "get", "nothing."}, "\n"},
        {{"secret", "get", ""}, "apiKey\ncloud\n"},
        {{"secret", "get", "cloud"}, "cloud.backupPassword\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.words), c.reply) << c.words.back();
    }
}

}  // namespace
}  // namespace ostra::test
