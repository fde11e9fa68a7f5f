#pragma once
// The command framework: commands as data (name, help texts, flags, argument rule, action),
// from which parsing, help and shell completion are derived.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::cli {

class Command;
namespace detail {
struct Access;
}

using Action = std::function<Result<void>(Command&, const std::vector<std::string>&)>;
using Hook = std::function<Result<void>(Command&)>;

// Candidates a command offers for a positional word under the cursor.
struct Completions {
    std::vector<std::string> words;  // "word" or "word\tdescription"
    bool noSpace = false;            // the word may go on (a dot path one level deeper)
};
// args: the positional words before the one under the cursor; typed: that word so far.
// Runs without the pre-run hooks, so it reads the flags itself and must change nothing.
using ArgsCompleter = std::function<Completions(Command&, const std::vector<std::string>& args,
                                                std::string_view typed)>;

// How many positional words a command accepts; checked before any hook runs.
struct ArgRule {
    enum class Kind { Any, Exactly, AtMost, None };
    Kind kind = Kind::Any;
    int count = 0;

    static ArgRule Any() { return {}; }
    static ArgRule Exactly(int n) { return {Kind::Exactly, n}; }
    static ArgRule AtMost(int n) { return {Kind::AtMost, n}; }
    // No words at all; a stray word reads as an unknown sub-command.
    static ArgRule None() { return {Kind::None, 0}; }
};

// What a command does under the program's global --dry-run. Every runnable command says so;
// Undeclared is refused at run time, and a test of the whole tree fails on it.
enum class DryRunRule : unsigned char {
    Undeclared,
    Honours,   // reports what it would do, in its own words with "would", and changes nothing
    Refuses,   // fails before doing anything
    ReadOnly,  // changes nothing anyway: the flag is accepted silently
};

struct Flag {
    enum class Type { Bool, String, Int, StringArray };
    std::string name;
    char shorthand = 0;  // 0: none
    Type type = Type::Bool;
    std::string usage;
    std::string defaultText;  // as shown in help ("false", "table", "120")
    void* target = nullptr;   // bool*, std::string*, int* or std::vector<std::string>*
    bool changed = false;
};

class FlagSet {
public:
    void BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage);
    void StringVar(std::string* target, std::string name, char shorthand, std::string def,
                   std::string usage);
    void IntVar(int* target, std::string name, char shorthand, int def, std::string usage);
    // Repeatable: every use adds one value.
    void StringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                        std::string usage);

    Flag* Lookup(std::string_view name);
    Flag* LookupShorthand(char shorthand);
    const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

private:
    std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
public:
    std::string Use;      // usage line; its first word is the name
    std::string Short;    // one-line description
    std::string Long;     // shown by --help
    std::string Version;  // root only: enables --version
    ArgRule Args;
    DryRunRule DryRun = DryRunRule::Undeclared;
    Action Run;                  // empty: a group without an action of its own
    Hook PersistentPreRun;       // runs before the action of this command and its descendants
    ArgsCompleter CompleteArgs;  // candidates for positional words; empty: the shell's file names

    std::string Name() const;
    std::string CommandPath() const;  // "ostra config get"
    Command* Parent() const { return parent_; }
    Command& Root();
    const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }

    Command& AddCommand(std::unique_ptr<Command> child);

    FlagSet& Flags() { return flags_; }                      // local to this command
    FlagSet& PersistentFlags() { return persistentFlags_; }  // inherited by descendants

    // Help text of this command, as --help prints it.
    std::string HelpText();

private:
    friend struct detail::Access;
    // Commands the framework adds itself: they run without the pre-run hooks.
    enum class Builtin : unsigned char { None, Help, Completion, CompletionShell };

    Command* parent_ = nullptr;
    std::vector<std::unique_ptr<Command>> children_;
    FlagSet flags_;
    FlagSet persistentFlags_;
    Builtin builtin_ = Builtin::None;
    bool helpValue_ = false;     // target of the automatic --help
    bool versionValue_ = false;  // target of the automatic --version
};

// Parses args (without the program name), selects the command, applies its argument rule,
// then runs the persistent pre-run hook (nearest ancestor's) and the action. Help, --version,
// help and completion commands print to standard output and succeed without running hooks.
// The framework prints no error text and no usage on failure: the caller reports.
Result<void> Execute(Command& root, const std::vector<std::string>& args);

// A manual page in roff: name ("ostra-config-get") and text.
struct ManPage {
    std::string name;
    std::string text;
};
// Section 1 pages for root and every command that help lists below it, with the given date.
std::vector<ManPage> ManPages(Command& root, std::string_view date);

}  // namespace ostra::cli
