// Command selection, flag parsing, argument rules, errors and the order of hooks.

#include <gtest/gtest.h>

#include "tests/cli_framework/run.hpp"

namespace {

using demo::Outcome;
using demo::run;

// Puts " | " between entries, so that the boundaries stay visible when entries contain blanks
// themselves. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& calls) {
    std::string out;
    for (auto& c : calls) out += (out.empty() ? "" : " | ") + c;
    return out;
}

// Each case names the one action that must run, with its arguments, and a predicate on the values
// the flags left in the Record. Flags and their values must have vanished from the recorded
// arguments.
TEST(CliDispatch, SelectsCommandAndAppliesFlagsWherever) {
    struct Case {
        std::vector<std::string> args;
        std::string run;  // the action and its arguments
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        bool (*check)(const demo::Record&);
    };
    // For cases where only the chosen command and its arguments matter.
    auto any = [](const demo::Record&) { return true; };
    // Some spellings worth knowing when changing the parser: in "-vt9" the bool v takes no value,
    // so t follows in the same word and gets 9. "0x10" is read as hexadecimal 16, and "1_000" as
    // 1000. A flag that needs a value takes the next word even if it starts with a dash, as "-3"
    // and "-x" do.
    const Case cases[] = {
        // flags before, between and after the command words
        {{"--verbose", "config", "get", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.verbose; }},
        {{"config", "-v", "get", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.verbose; }},
        {{"config", "get", "k", "--config-dir", "/x"},
         "run demo config get k",
         [](const demo::Record& r) { return r.configDir == "/x"; }},
        {{"--config-dir=/y", "config", "get", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.configDir == "/y"; }},
        // the value of a flag is never a command word
        {{"--config-dir", "app", "config", "get", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.configDir == "app"; }},
        // a sibling's name later on is an argument
        {{"config", "get", "set"}, "run demo config get set", any},
        // a bool flag never takes the next word
        {{"config", "get", "--check", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.check; }},
        {{"config", "get", "--check=false", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return !r.check; }},
        {{"backup", "--all=false"},
         "run demo backup",
         [](const demo::Record& r) { return !r.all; }},
        // every spelling of a value
        {{"app", "doctor", "-t5"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.timeout == 5; }},
        {{"app", "doctor", "-t=6"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.timeout == 6; }},
        {{"app", "doctor", "-t", "7", "x"},
         "run demo app doctor x",
         [](const demo::Record& r) { return r.timeout == 7; }},
        {{"app", "doctor", "--timeout=0x10"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.timeout == 16; }},
        {{"app", "doctor", "--timeout=1_000"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.timeout == 1000; }},
        {{"app", "doctor", "--timeout", "-3"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.timeout == -3; }},
        {{"app", "doctor", "-vt9"},
         "run demo app doctor",
         [](const demo::Record& r) { return r.verbose && r.timeout == 9; }},
        {{"app", "list", "--search", "-x"},
         "run demo app list",
         [](const demo::Record& r) { return r.search == "-x"; }},
        {{"app", "list", "--search="},
         "run demo app list",
         [](const demo::Record& r) { return r.search.empty(); }},
        // "--" ends the flags, also for command words
        {{"config", "get", "--", "-v"},
         "run demo config get -v",
         [](const demo::Record& r) { return !r.verbose; }},
        // a local flag shadows the inherited one of the same name
        {{"app", "list", "-v"},
         "run demo app list",
         [](const demo::Record& r) { return r.appVerbose && !r.verbose; }},
        // a local flag may stand before its command's word
        {{"--search", "db", "app", "list"},
         "run demo app list",
         [](const demo::Record& r) { return r.search == "db"; }},
        {{"config", "--check", "get", "k"},
         "run demo config get k",
         [](const demo::Record& r) { return r.check; }},
        // defaults hold when a flag is absent
        {{"app", "list"},
         "run demo app list",
         [](const demo::Record& r) { return r.format == "table" && r.all && r.timeout == 120; }},
    };
    for (const Case& c : cases) {
        std::string line = joined(c.args);
        Outcome o = run(c.args);
        ASSERT_TRUE(o.ok) << line << ": " << o.error;
        // One entry from the root's pre-run hook and one from the action. This must be an ASSERT,
        // because the next line indexes entry 1.
        ASSERT_EQ(o.record.calls.size(), 2u) << line << ": " << joined(o.record.calls);
        EXPECT_EQ(o.record.calls[1], c.run) << line;
        EXPECT_TRUE(c.check(o.record)) << line;
        // The demo actions print nothing, so any output here would come from the framework.
        EXPECT_EQ(o.out, "") << line;
    }
}

// Messages are compared whole, down to the newline that ends a suggestion. "confg" is a near miss
// of config, while "ap" and "con" are beginnings of names; "foo" resembles nothing and gets no
// suggestion. In "-vx" the v is consumed first, so the message speaks of "-x". The value
// 99999999999 is beyond a 32-bit int, whose largest value is 2147483647, and "1__0" fails because
// of its doubled underscore. An unknown word under a group stays an error even with --help.
TEST(CliDispatch, ErrorsHaveExactTextsAndRunNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"foo", "unknown command \"foo\" for \"demo\""},
        {"--verbose foo", "unknown command \"foo\" for \"demo\""},
        {"confg", "unknown command \"confg\" for \"demo\"\n\nDid you mean this?\n\tconfig\n"},
        {"ap", "unknown command \"ap\" for \"demo\"\n\nDid you mean this?\n\tapp\n"},
        {"con", "unknown command \"con\" for \"demo\"\n\nDid you mean this?\n\tconfig\n"},
        {"config get a b", "accepts 1 arg(s), received 2"},
        {"config get", "accepts 1 arg(s), received 0"},
        {"config set a", "accepts 2 arg(s), received 1"},
        {"app doctor a b", "accepts at most 1 arg(s), received 2"},
        {"config get k --foo", "unknown flag: --foo"},
        {"--foo=1 config get k", "unknown flag: --foo"},
        {"config get -x k", "unknown shorthand flag: 'x' in -x"},
        {"app doctor -vx", "unknown shorthand flag: 'x' in -x"},
        {"app list --search", "flag needs an argument: --search"},
        {"app doctor -t", "flag needs an argument: 't' in -t"},
        {"config get --check=x k",
         "invalid argument \"x\" for \"--check\" flag: strconv.ParseBool: parsing \"x\": invalid "
         "syntax"},
        {"app doctor -t x",
         "invalid argument \"x\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing \"x\": "
         "invalid syntax"},
        {"app doctor --timeout=1__0",
         "invalid argument \"1__0\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing "
         "\"1__0\": invalid syntax"},
        {"app doctor --timeout=99999999999",
         "invalid argument \"99999999999\" for \"-t, --timeout\" flag: strconv.ParseInt: parsing "
         "\"99999999999\": value out of range"},
        {"config --version", "unknown flag: --version"},
        {"completion bash extra", "unknown command \"extra\" for \"demo completion bash\""},
        {"app nope", "unknown command \"nope\" for \"demo app\""},
        {"app nope --help", "unknown command \"nope\" for \"demo app\""},
    };
    for (auto [line, message] : cases) {
        Outcome o = run(line);
        EXPECT_FALSE(o.ok) << line;
        EXPECT_EQ(o.error, message) << line;
        // Not even the pre-run hook has run, so flags and argument counts must be checked before
        // any hook is called.
        EXPECT_TRUE(o.record.calls.empty()) << line << ": " << joined(o.record.calls);
        EXPECT_EQ(o.out + o.err, "") << line;  // the caller reports, not the framework
    }
}

// Help wins over the argument count, as "config get a b c --help" shows, and it applies to the
// selected command even when the flag stands before the command words, as in "-vh config get".
// Only a telling part of each text is searched for here; the full layout is checked in the help
// tests.
TEST(CliDispatch, HelpVersionAndGroupsPrintWithoutHooks) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Usage:\n  demo [command]\n"},
        {"--help", "Usage:\n  demo [command]\n"},
        {"config get k -h", "Usage:\n  demo config get <path> [flags]\n"},
        {"-vh config get", "Usage:\n  demo config get <path> [flags]\n"},
        {"config get a b c --help", "Usage:\n  demo config get <path> [flags]\n"},
        {"config", "Usage:\n  demo config [command]\n"},
        {"help config get", "Usage:\n  demo config get <path> [flags]\n"},
        {"help", "Usage:\n  demo [command]\n"},
        {"completion", "Usage:\n  demo completion [command]\n"},
        {"completion bash --help", "Usage:\n  demo completion bash\n"},
        {"--version", "demo version 0.1.0-dev\n"},
        {"--version --verbose", "demo version 0.1.0-dev\n"},
    };
    for (auto [line, expected] : cases) {
        Outcome o = run(line);
        EXPECT_TRUE(o.ok) << line << ": " << o.error;
        EXPECT_NE(o.out.find(expected), std::string::npos) << line << ":\n" << o.out;
        // The root's hook would have left an entry, so an empty record shows that it was skipped
        // too.
        EXPECT_TRUE(o.record.calls.empty()) << line << ": " << joined(o.record.calls);
    }
    // The search above would accept extra text around the version line; this comparison does not.
    EXPECT_EQ(run("--version").out, "demo version 0.1.0-dev\n");
    // the version flag wins only where help does not
    EXPECT_NE(run("--version --help").out.find("Usage:"), std::string::npos);
}

// Unlike the plain command "foo", which is an error, an unknown help topic counts as success: the
// notice and the root's usage go to standard error and standard output stays empty.
TEST(CliDispatch, HelpForUnknownTopicGoesToStandardError) {
    Outcome o = run("help foo");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Unknown help topic [`foo`]\nUsage:\n  demo [command]\n"))
        << o.err;
    EXPECT_TRUE(o.record.calls.empty());
}

// Hooks do not add up. The search starts at the selected command and goes towards the root, and
// the first hook found is the only one called.
TEST(CliDispatch, NearestPreRunRunsBeforeActionAndCanStopIt) {
    // Changes the tree before it is executed. The hook keeps a reference to the Record, so its
    // entries land in the same list as those of the tree's own hook and actions.
    auto withGroupHook = [](ostra::cli::Command& root, demo::Record& r) {
        for (auto& c : root.Commands())
            if (c->Name() == "config")
                c->PersistentPreRun = [&r](ostra::cli::Command& self) -> ostra::Result<void> {
                    r.calls.push_back("config pre-run " + self.CommandPath());
                    return {};
                };
    };
    Outcome o = run(demo::words("config get k"), withGroupHook);
    ASSERT_TRUE(o.ok) << o.error;
    // The hook belongs to config but is handed the selected command, hence the path "demo config
    // get". The root's "pre-run" entry is missing because the nearer hook replaced it.
    EXPECT_EQ(joined(o.record.calls), "config pre-run demo config get | run demo config get k");
    // app has no hook of its own, so the one on the root serves it, even though its sibling config
    // has one.
    o = run(demo::words("app list"), withGroupHook);
    EXPECT_EQ(joined(o.record.calls), "pre-run demo app list | run demo app list");

    o = run(demo::words("config get k"),
            [](ostra::cli::Command&, demo::Record& r) { r.failPreRun = true; });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "pre-run failed");
    // The hook records its entry before it fails, so a single entry without a "run" one proves
    // that the action was not reached.
    EXPECT_EQ(joined(o.record.calls), "pre-run demo config get");
}

TEST(CliDispatch, ActionErrorIsReturnedAsIs) {
    Outcome o = run(demo::words("config get k"), [](ostra::cli::Command& root, demo::Record&) {
        // Picks "config get" by position: makeTree adds config first to the root and get first to
        // config. Adding another command ahead of either would replace the wrong action here.
        root.Commands()[0]->Commands()[0]->Run = [](ostra::cli::Command&,
                                                    const std::vector<std::string>&) {
            return ostra::Result<void>(ostra::fail("reading config: no such key"));
        };
    });
    EXPECT_FALSE(o.ok);
    // The text arrives without any prefix or command path added to it.
    EXPECT_EQ(o.error, "reading config: no such key");
}

}  // namespace
