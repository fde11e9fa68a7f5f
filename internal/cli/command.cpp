// The command tree, and the help and completion commands every tree gets.

#include <algorithm>
#include <cctype>
#include <memory>

#include "internal/cli/detail.hpp"

namespace ostra::cli {

// The name is the first word of Use: "help [command]" gives "help". Lookups by name and the sort
// order rest on it, so Use must not begin with a space.
std::string Command::Name() const {
    auto space = Use.find(' ');
    return space == std::string::npos ? Use : Use.substr(0, space);
}

// Recurses up to the root, so the shell command below the completion group reads "<program>
// completion bash".
std::string Command::CommandPath() const {
    return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

Command& Command::Root() {
    Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

// The child keeps a bare pointer to this command, which must therefore stay at its address while
// the child is in use. The returned reference survives later additions, because children_ holds
// pointers and growing it does not move the commands themselves.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

namespace detail {

bool runnable(const Command& c) { return static_cast<bool>(c.Run); }

// Calls available, which calls back here for a child's own children, so one runnable command at
// any depth is enough to make the groups above it available. The built-in help command does not
// count.
bool hasAvailableChildren(const Command& c) {
    for (auto& child : c.Commands())
        if (available(*child)) return true;
    return false;
}

// A group without Run, such as completion, is available through its children; one with nothing
// runnable below it is not.
bool available(const Command& c) {
    if (Access::builtin(c) == Access::Builtin::Help) return false;
    return runnable(c) || hasAvailableChildren(c);
}

// Sorts borrowed pointers and leaves the tree in the order of addition; commands of equal name
// keep that order. The pointers are good only as long as the tree owns the commands.
std::vector<Command*> sortedChildren(const Command& c) {
    std::vector<Command*> out;
    out.reserve(c.Commands().size());
    for (auto& child : c.Commands()) out.push_back(child.get());
    std::stable_sort(out.begin(), out.end(),
                     [](Command* a, Command* b) { return a->Name() < b->Name(); });
    return out;
}

namespace {

// Levenshtein distance: the fewest insertions, deletions and substitutions that turn a into b. One
// row of the table is kept and overwritten in place. Swapped letters count as two substitutions,
// so "hlep" and "help" are 2 apart.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // At this point row[j] is still the value for the shorter prefix of a, row[j - 1] is
            // already the new one, and diagonal is the old row[j - 1]; above saves the old row[j]
            // to be the next diagonal.
            std::size_t above = row[j];
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string lowered(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char may have, hence the cast to
    // unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string unknownCommand(const Command& c, std::string_view word) {
    std::string text = "unknown command " + quote(word) + " for " + quote(c.CommandPath());
    std::string typed = lowered(word), names;
    for (auto& child : c.Commands()) {
        if (!available(*child)) continue;
        std::string name = lowered(child->Name());
        // The distance catches typing errors, the prefix test catches abbreviations: "comp" is 6
        // away from "completion" but starts it. An empty word is a prefix of every name, so it
        // suggests all available commands. Letter case is ignored for the match, while the name is
        // shown as declared.
        if (distance(typed, name) <= 2 || name.starts_with(typed))
            names += "\t" + child->Name() + "\n";
    }
    if (!names.empty()) text += "\n\nDid you mean this?\n" + names;
    return text;
}

namespace {

// Prints the words as a bracketed list, [`a` `b`]. A word holding a backquote, DEL or a control
// character other than tab cannot stand between backquotes and goes through quote instead.
std::string helpTopics(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        bool plain = std::none_of(args[i].begin(), args[i].end(), [](char c) {
            return c == '`' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        });
        out += plain ? "`" + args[i] + "`" : quote(args[i]);
    }
    return out + "]";
}

std::unique_ptr<Command> helpCommand(const std::string& program) {
    auto help = std::make_unique<Command>();
    help->Use = "help [command]";
    help->Short = "Help about any command";
    help->Long = "Help provides help for any command in the application.\nSimply type " + program +
                 " help [path to command] for full details.";
    help->Run = [](Command& self, const std::vector<std::string>& args) -> Result<void> {
        // The root is looked up when the command runs, through the parent links, so help must be
        // part of the tree by then.
        Command& root = self.Root();
        auto found = find(root, args);
        if (!found) {
            // An unknown topic is reported on stderr with the root's usage, yet the command still
            // returns without an error.
            write(stderr, "Unknown help topic " + helpTopics(args) + "\n" + usageText(root));
            return {};
        }
        write(stdout, found->command->HelpText());
        return {};
    };
    help->DryRun = DryRunRule::ReadOnly;
    // This mark, not the name, is what available tests to leave the command out.
    Access::setBuiltin(*help, Access::Builtin::Help);
    return help;
}

struct ShellInfo {
    const char* name;
    Shell shell;
    const char* howTo;
};

// Each entry becomes one subcommand of completion. @P stands for the program's name and is filled
// in by withProgram, so these texts must not use it for anything else.
constexpr ShellInfo kShells[] = {
    {"bash", Shell::Bash,
     "It needs bash 4 or newer; the bash-completion package is optional.\n\n"
     "To use it in the current shell:\n\n\tsource <(@P completion bash)\n\n"
     "To have it in every new shell, save it once, e.g. on Linux:\n\n"
     "\t@P completion bash > /etc/bash_completion.d/@P\n"},
    {"zsh", Shell::Zsh,
     "If completion is not yet enabled in your zsh, enable it once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To use it in the current shell:\n\n\tsource <(@P completion zsh)\n\n"
     "To have it in every new shell, save it once into a directory of $fpath:\n\n"
     "\t@P completion zsh > \"${fpath[1]}/_@P\"\n"},
    {"fish", Shell::Fish,
     "To use it in the current shell:\n\n\t@P completion fish | source\n\n"
     "To have it in every new shell, save it once:\n\n"
     "\t@P completion fish > ~/.config/fish/completions/@P.fish\n"},
    {"powershell", Shell::PowerShell,
     "To use it in the current shell:\n\n"
     "\t@P completion powershell | Out-String | Invoke-Expression\n\n"
     "To have it in every new shell, add the output of the command above to your PowerShell "
     "profile.\n"},
};

std::string withProgram(std::string text, const std::string& program) {
    // The search resumes after the inserted name; otherwise a program name that itself contains
    // "@P" would be replaced without end.
    for (auto at = text.find("@P"); at != std::string::npos; at = text.find("@P", at))
        text.replace(at, 2, program), at += program.size();
    return text;
}

std::unique_ptr<Command> completionCommand(const std::string& program) {
    auto group = std::make_unique<Command>();
    // The group gets no Run of its own; the work is done by one subcommand for each shell.
    group->Use = "completion";
    group->Short = "Generate the autocompletion script for the specified shell";
    group->Long = "Generate the autocompletion script for " + program +
                  " for the specified shell.\n"
                  "Each sub-command's help tells how to load the script it prints.\n";
    group->Args = ArgRule::None();
    Access::setBuiltin(*group, Access::Builtin::Completion);
    for (const ShellInfo& info : kShells) {
        auto sub = std::make_unique<Command>();
        sub->Use = info.name;
        sub->Short = std::string("Generate the autocompletion script for ") + info.name;
        sub->Long = "Generate the autocompletion script for the " + std::string(info.name) +
                    " shell.\n\n" + withProgram(info.howTo, program);
        sub->Args = ArgRule::None();
        // The flag is given only a bare pointer to this bool, and the copy held by Run's closure
        // keeps it alive once this function returns. Replacing Run would leave the flag pointing
        // at freed memory. Each shell has its own bool, so the flags do not affect one another.
        auto noDescriptions = std::make_shared<bool>(false);
        sub->Flags().BoolVar(noDescriptions.get(), "no-descriptions", 0, false,
                             "disable completion descriptions");
        Shell shell = info.shell;
        sub->Run = [noDescriptions, shell](Command& self,
                                           const std::vector<std::string>&) -> Result<void> {
            // The flag turns descriptions off while the parameter asks for them, hence the
            // negation.
            write(stdout, completionScript(shell, self.Root().Name(), !*noDescriptions));
            return {};
        };
        sub->DryRun = DryRunRule::ReadOnly;
        Access::setBuiltin(*sub, Access::Builtin::CompletionShell);
        group->AddCommand(std::move(sub));
    }
    return group;
}

}  // namespace

// Must run after the program has added its own commands: a root with no children is left alone,
// and a command already named "help" or "completion" takes the place of the built-in one. A second
// call adds nothing, since it finds the names from the first.
void addDefaultCommands(Command& root) {
    if (root.Commands().empty()) return;
    auto has = [&](std::string_view name) {
        for (auto& c : root.Commands())
            if (c->Name() == name) return true;
        return false;
    };
    if (!has("help")) root.AddCommand(helpCommand(root.Name()));
    if (!has("completion")) root.AddCommand(completionCommand(root.Name()));
}

}  // namespace detail
}  // namespace ostra::cli
