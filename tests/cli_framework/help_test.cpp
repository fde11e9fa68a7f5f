// The layout of generated help, line for line.

#include <gtest/gtest.h>

#include "tests/cli_framework/run.hpp"

namespace {

// The whole text is compared, column widths included. Commands appear by name although makeTree
// adds config first, and completion and help are listed although makeTree adds neither. The blank
// after "Its lines end in blanks" belongs to the expected text, so an editor that strips trailing
// blanks would break this test.
TEST(CliHelp, RootListsCommandsSortedWithBuiltinsAndAllFlags) {
    // The description keeps a blank before an inner line break; only its end is trimmed.
    EXPECT_EQ(demo::run("--help").out, R"(Demo manages nothing at all.

Its lines end in blanks 
sometimes.

Usage:
  demo [command]

Available Commands:
  app         Manage applications
  backup      Backup the system
  completion  Generate the autocompletion script for the specified shell
  config      Manage configuration
  help        Help about any command
  version     Show version information

Flags:
      --config-dir string   config directory (default: current directory)
      --dry-run             show what would be done without making changes
  -h, --help                help for demo
  -v, --verbose             enable verbose logging
      --version             version for demo

Use "demo [command] --help" for more information about a command.
)");
}

// A group called without a subcommand prints its help. Having no Long text, config shows its Short
// one instead, and --version is absent because it belongs to the root alone.
TEST(CliHelp, GroupShowsOnlyTheCommandLineAndInheritedFlags) {
    EXPECT_EQ(demo::run("config").out, R"(Manage configuration

Usage:
  demo config [command]

Available Commands:
  get         Get a configuration value
  set         Set a configuration value

Flags:
  -h, --help   help for config

Global Flags:
      --config-dir string   config directory (default: current directory)
      --dry-run             show what would be done without making changes
  -v, --verbose             enable verbose logging

Use "demo config [command] --help" for more information about a command.
)");
}

// Help is given although the required <path> is missing, so it comes ahead of the argument check.
// These commands have no children, hence neither a command list nor the closing hint. Defaults of
// false and of the empty string are not mentioned.
TEST(CliHelp, LeafShowsUseLineTypesAndDefaults) {
    EXPECT_EQ(demo::run("config get --help").out, R"(Get a configuration value.

Examples:
  demo config get cluster.name

Usage:
  demo config get <path> [flags]

Flags:
      --check   exit 1 if key doesn't exist (no output)
  -h, --help    help for get

Global Flags:
      --config-dir string   config directory (default: current directory)
      --dry-run             show what would be done without making changes
  -v, --verbose             enable verbose logging
)");
    // A shadowed global flag is not listed twice; string defaults are quoted.
    EXPECT_EQ(demo::run("app list --help").out, R"(List available applications

Usage:
  demo app list [flags]

Flags:
      --format string   output format: table, json, yaml (default "table")
  -h, --help            help for list
      --search string   search applications by name or description
  -v, --verbose         show additional metadata

Global Flags:
      --config-dir string   config directory (default: current directory)
      --dry-run             show what would be done without making changes
)");
    // Goes through the help command instead of the flag, and looks for single lines only. The int
    // default stands without quotes, unlike "table" above.
    std::string doctor = demo::run("help app doctor").out;
    EXPECT_NE(doctor.find("  demo app doctor [name] [flags]\n"), std::string::npos) << doctor;
    EXPECT_NE(doctor.find("\n  -t, --timeout int   timeout for job completion in seconds "
                          "(default 120)\n"),
              std::string::npos)
        << doctor;
    // A bool default is worth a note only when it is true.
    EXPECT_NE(demo::run("backup -h")
                  .out.find("\n      --all    backup all applications "
                            "(default true)\n"),
              std::string::npos);
}

// This tree has never been through Execute, yet its text must equal what a run without arguments
// prints, including the completion and help commands and the help flag.
TEST(CliHelp, HelpTextBeforeExecuteMatchesPrintedHelp) {
    demo::Record record;
    auto root = demo::makeTree(record);
    std::string direct = root->HelpText();
    EXPECT_EQ(direct, demo::run("").out);
}

// Ordinarily names are padded to 11 characters plus one blank, so "completion" with its 10 is
// followed by two. The name added here has 18 characters, which moves every description to 18 plus
// one. It also sorts directly before app, because '-' comes before 'p', so the two lines can be
// checked as neighbours.
TEST(CliHelp, CommandNamesLongerThanTheMinimumWidenTheColumn) {
    demo::Outcome o =
        demo::run(demo::words("--help"), [](ostra::cli::Command& root, demo::Record&) {
            auto c = std::make_unique<ostra::cli::Command>();
            c->Use = "a-rather-long-name";
            c->Short = "Long";
            c->Run = [](ostra::cli::Command&, const std::vector<std::string>&) {
                return ostra::Result<void>();
            };
            root.AddCommand(std::move(c));
        });
    EXPECT_NE(o.out.find("\n  a-rather-long-name Long\n  app                Manage applications\n"),
              std::string::npos)
        << o.out;
}

}  // namespace
