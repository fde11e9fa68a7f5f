// The completion request protocol, and the bash script driving the real program.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/cli_framework/run.hpp"

namespace {

// Takes words by value, so the caller's list stays as it was and can still be shown in a failure
// message. For "__complete" and {"config", ""} the result is {"__complete", "config", ""}; the
// empty last word stands for a cursor after a blank.
std::vector<std::string> request(const std::string& kind, std::vector<std::string> words) {
    words.insert(words.begin(), kind);
    return words;
}

// Compares the whole answer, so the order of candidates counts too. A candidate line is the word,
// a tab and its description, and the last line is a colon with the directive number. In this table
// :4 comes with candidates and :0 comes alone.
TEST(CliCompletion, RequestAnswersCandidatesThenDirective) {
    struct Case {
        std::vector<std::string> words;  // after the request command; last is the current word
        std::string out;
    };
    const Case cases[] = {
        {{"con"}, "config\tManage configuration\n:4\n"},
        {{"c"},
         "completion\tGenerate the autocompletion script for the specified shell\n"
         "config\tManage configuration\n:4\n"},
        {{"--verbose", "config", ""},
         "get\tGet a configuration value\nset\tSet a configuration value\n:4\n"},
        {{"help", "con"}, "config\tManage configuration\n:4\n"},
        {{"help", "config", ""},
         "get\tGet a configuration value\nset\tSet a configuration value\n:4\n"},
        // flags only when the word starts with a dash; inherited ones first, given ones left out
        {{"config", "get", "--c"},
         "--config-dir\tconfig directory (default: current directory)\n"
         "--check\texit 1 if key doesn't exist (no output)\n:4\n"},
        {{"app", "doctor", "--keep", "-"},
         "--config-dir\tconfig directory (default: current directory)\n"
         "--dry-run\tshow what would be done without making changes\n"
         "--verbose\tenable verbose logging\n-v\tenable verbose logging\n"
         "--help\thelp for doctor\n-h\thelp for doctor\n"
         "--timeout\ttimeout for job completion in seconds\n"
         "-t\ttimeout for job completion in seconds\n:4\n"},
        // arguments and flag values: nothing to offer, the shell may complete file names
        {{"config", "get", ""}, ":0\n"},
        {{"config", "get", "k", ""}, ":0\n"},
        {{"app", "doctor", "--timeout", ""}, ":0\n"},
        {{"app", "list", "--format=t"}, ":0\n"},
        {{"nope", ""}, ":0\n"},
        {{"completion", ""},
         "bash\tGenerate the autocompletion script for bash\n"
         "fish\tGenerate the autocompletion script for fish\n"
         "powershell\tGenerate the autocompletion script for powershell\n"
         "zsh\tGenerate the autocompletion script for zsh\n:4\n"},
    };
    for (const Case& c : cases) {
        // The empty call record checked below proves that asking for completions triggers neither
        // the pre-run hook nor an action, even when the words name a complete command such as
        // "config get".
        demo::Outcome o = demo::run(request("__complete", c.words));
        std::string line;
        for (auto& w : c.words) line += "[" + w + "]";
        EXPECT_TRUE(o.ok) << line;
        EXPECT_EQ(o.out, c.out) << line;
        EXPECT_TRUE(o.record.calls.empty()) << line;
    }
    // Without descriptions the tab goes as well, leaving bare words before the directive.
    EXPECT_EQ(demo::run(request("__completeNoDesc", {"config", ""})).out, "get\nset\n:4\n");
}

TEST(CliCompletion, ScriptsAskForDescriptionsUnlessTurnedOff) {
    for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
        std::string with = demo::run(std::string("completion ") + shell).out;
        std::string without =
            demo::run(std::string("completion ") + shell + " --no-descriptions").out;
        EXPECT_NE(with.find("__complete"), std::string::npos) << shell;
        // "__completeNoDesc" begins with "__complete", so the check above would pass for either
        // script; this one tells the two apart.
        EXPECT_EQ(with.find("__completeNoDesc"), std::string::npos) << shell;
        EXPECT_NE(without.find("__completeNoDesc"), std::string::npos) << shell;
    }
}

// Sources the generated script in bash and calls its completion function the way bash does.
class CliBashScript : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so dir_ is still empty when TearDown runs.
        if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
        dir_ = std::filesystem::temp_directory_path() /
               ("cli-completion-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // Both variants are written once here; complete() picks one by its file name.
        for (bool descriptions : {true, false}) {
            std::string args =
                descriptions ? "completion bash" : "completion bash --no-descriptions";
            std::ofstream(dir_ / (descriptions ? "desc.bash" : "nodesc.bash"))
                << demo::run(args).out;
        }
        // The one file in the directory whose name starts with "val", so file name completion for
        // that prefix has exactly one answer.
        std::ofstream(dir_ / "values.yaml") << "";
    }
    void TearDown() override {
        // The path is empty after a skipped SetUp, when there is nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // COMPREPLY, one entry a line, for the words typed so far (the last one under the cursor).
    std::string complete(const std::vector<std::string>& words, bool descriptions = true) {
        // Entry 0 of COMP_WORDS is the program itself, so words.size() is the index of the last
        // typed word: {"config", "g"} gives COMP_CWORD=2. Words are put in single quotes as they
        // are, so a test word must not contain a single quote.
        std::string wordList = std::string("'") + CLI_DEMO_PATH + "'";
        for (auto& w : words) wordList += " '" + w + "'";
        // The cd comes first because both the relative source path and file name completion depend
        // on the current directory. The steps are chained with &&, so a failing one prevents the
        // printf. COLUMNS is fixed to keep the result independent of the terminal that runs the
        // tests.
        std::string script = std::string("cd '") + dir_.string() + "' && source ./" +
                             (descriptions ? "desc.bash" : "nodesc.bash") + " && COMP_WORDS=(" +
                             wordList + ") && COMP_CWORD=" + std::to_string(words.size()) +
                             " && COLUMNS=200 && _demo_completions" +
                             " && printf '%s\\n' \"${COMPREPLY[@]}\"";
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before bash reads it.
        std::ofstream(dir_ / "run.sh") << script;
        // Startup files are left out so that a user's own bash settings cannot change the result.
        // Standard error joins the output, which makes a shell error show up in the failed
        // comparison.
        std::string command = "bash --norc --noprofile '" + (dir_ / "run.sh").string() + "' 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        std::array<char, 4096> buf;
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;)
            out.append(buf.data(), n);
        return out;
    }

    std::filesystem::path dir_;
};

// A single match comes back as the bare word, because it is what bash inserts. When several match,
// as deploy and doctor do for "d", each carries its description in parentheses, unless the script
// was generated without descriptions.
TEST_F(CliBashScript, CompletesCommandsAndFlags) {
    EXPECT_EQ(complete({"con"}), "config\n");
    EXPECT_EQ(complete({"config", "g"}), "get\n");
    EXPECT_EQ(complete({"--verbose", "app", "d"}),
              "deploy  (Deploy an application)\ndoctor  (Check application health)\n");
    EXPECT_EQ(complete({"app", "d"}, false), "deploy\ndoctor\n");
    EXPECT_EQ(complete({"config", "get", "--ch"}), "--check\n");
    EXPECT_EQ(complete({"app", "doctor", "--t"}), "--timeout\n");
    EXPECT_EQ(complete({"completion", "p"}), "powershell\n");
}

// The same prefix is tried as a positional argument and as the value of a flag. An empty COMPREPLY
// shows up as one newline, since printf runs its format once even without arguments.
TEST_F(CliBashScript, FallsBackToFileNamesForArguments) {
    EXPECT_EQ(complete({"config", "get", "val"}), "values.yaml\n");
    EXPECT_EQ(complete({"app", "doctor", "--timeout", "val"}), "values.yaml\n");
    // where the program says there are no files to complete, nothing is offered
    EXPECT_EQ(complete({"config", "x"}), "\n");
}

}  // namespace
