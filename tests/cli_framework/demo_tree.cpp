/*
 * Builds a fixed command tree whose actions only append a line to a shared Record, so a test can
 * read back which hooks and actions ran and in what order. The flag variables live in the same
 * Record, and the hook and the actions hold a reference to it, so it must outlive the tree. Each
 * command gets its flags first and is then moved into its parent, which leaves the local pointer
 * null.
 */
#include "tests/cli_framework/demo_tree.hpp"

namespace demo {

using ostra::Result;
using ostra::cli::ArgRule;
using ostra::cli::Command;

namespace {

// With runs false the command gets no Run and is a mere group, as config and app are.
std::unique_ptr<Command> command(Record& r, std::string use, std::string shortText,
                                 ArgRule args = {}, bool runs = true) {
    auto c = std::make_unique<Command>();
    c->Use = std::move(use);
    c->Short = std::move(shortText);
    c->Args = args;
    if (runs)
        c->Run = [&r](Command& self, const std::vector<std::string>& words) -> Result<void> {
            // For "config get k" this records "run demo config get k".
            std::string call = "run " + self.CommandPath();
            for (auto& w : words) call += " " + w;
            r.calls.push_back(call);
            return {};
        };
    return c;
}

}  // namespace

std::unique_ptr<Command> makeTree(Record& r) {
    auto root = command(r, "demo", "Demo - a small tree", {}, false);
    // The blanks and newlines at the ends are deliberate: the help test checks which of them
    // survive.
    root->Long = "Demo manages nothing at all.\n\nIts lines end in blanks \nsometimes.  \n\n";
    root->Version = "0.1.0-dev";
    root->PersistentPreRun = [&r](Command& self) -> Result<void> {
        // Recorded before the failure check, so a failing hook still leaves its entry. The flag is
        // read at call time and may be set after the tree is built.
        r.calls.push_back("pre-run " + self.CommandPath());
        if (r.failPreRun) return ostra::fail("pre-run failed");
        return {};
    };
    auto& pf = root->PersistentFlags();
    pf.StringVar(&r.configDir, "config-dir", 0, "",
                 "config directory (default: current directory)");
    pf.BoolVar(&r.verbose, "verbose", 'v', false, "enable verbose logging");
    pf.BoolVar(&r.dryRun, "dry-run", 0, false, "show what would be done without making changes");

    auto config = command(r, "config", "Manage configuration", {}, false);
    auto get = command(r, "get <path>", "Get a configuration value", ArgRule::Exactly(1));
    get->Long = "Get a configuration value.\n\nExamples:\n  demo config get cluster.name";
    get->Flags().BoolVar(&r.check, "check", 0, false, "exit 1 if key doesn't exist (no output)");
    config->AddCommand(std::move(get));
    config->AddCommand(
        command(r, "set <path> <value>", "Set a configuration value", ArgRule::Exactly(2)));
    root->AddCommand(std::move(config));

    auto app = command(r, "app", "Manage applications", {}, false);
    auto list = command(r, "list", "List available applications");
    list->Flags().StringVar(&r.search, "search", 0, "",
                            "search applications by name or description");
    // Reuses the name and letter of the global flag but writes to appVerbose, so "app list -v"
    // leaves verbose false.
    list->Flags().BoolVar(&r.appVerbose, "verbose", 'v', false, "show additional metadata");
    list->Flags().StringVar(&r.format, "format", 0, "table", "output format: table, json, yaml");
    app->AddCommand(std::move(list));
    auto doctor = command(r, "doctor [name]", "Check application health", ArgRule::AtMost(1));
    doctor->Flags().BoolVar(&r.keep, "keep", 0, false, "keep diagnostic resources");
    doctor->Flags().IntVar(&r.timeout, "timeout", 't', 120,
                           "timeout for job completion in seconds");
    app->AddCommand(std::move(doctor));
    auto deploy = command(r, "deploy <name>", "Deploy an application", ArgRule::Exactly(1));
    deploy->Flags().BoolVar(&r.deployDryRun, "dry-run", 0, false, "show what would be deployed");
    app->AddCommand(std::move(deploy));
    root->AddCommand(std::move(app));

    auto backup = command(r, "backup", "Backup the system");
    // Defaults to true, so only --all=false makes a visible difference.
    backup->Flags().BoolVar(&r.all, "all", 0, true, "backup all applications");
    root->AddCommand(std::move(backup));
    root->AddCommand(command(r, "version", "Show version information"));
    return root;
}

}  // namespace demo
