#pragma once
// Shared pieces of the command framework; not for use outside internal/cli.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command.hpp"

namespace ostra::cli::detail {

struct Access {
    using Builtin = Command::Builtin;
    static std::vector<std::unique_ptr<Command>>& children(Command& c) { return c.children_; }
    static Builtin builtin(const Command& c) { return c.builtin_; }
    static void setBuiltin(Command& c, Builtin b) { c.builtin_ = b; }
    static bool* helpValue(Command& c) { return &c.helpValue_; }
    static bool* versionValue(Command& c) { return &c.versionValue_; }
};

// The flags a command understands: its own (local and persistent) first, then the persistent
// flags of its ancestors, nearest first, that none of its own shadows.
struct FlagView {
    std::vector<Flag*> local;
    std::vector<Flag*> inherited;

    Flag* find(std::string_view name) const;
    Flag* findShort(char shorthand) const;
};

// Adds --help (and --version on a root with a Version) unless already defined.
void addAutomaticFlags(Command& c);
FlagView flagView(Command& c);

// Sets a flag from its text form; errors read as the flag parser reports them.
Result<void> setFlag(Flag& flag, std::string_view value);
// Applies the flags in args, returns the remaining positional words.
Result<std::vector<std::string>> parseFlags(const FlagView& view,
                                            const std::vector<std::string>& args);
// Aligned flag table as help prints it, sorted by name, one line per flag.
std::string flagUsages(std::vector<Flag*> flags);

// Go's %q for a string and for a single byte.
std::string quote(std::string_view s);
std::string quoteChar(char c);

struct Found {
    Command* command = nullptr;
    std::vector<std::string> args;  // args without the command words
};
// Selects the command named by the leading positional words.
Result<Found> find(Command& root, const std::vector<std::string>& args);

bool runnable(const Command& c);
bool available(const Command& c);  // listed in help and suggestions
bool hasAvailableChildren(const Command& c);
std::vector<Command*> sortedChildren(const Command& c);
std::string unknownCommand(const Command& c, std::string_view word);
std::string usageText(Command& c);

// help and completion at the root, once.
void addDefaultCommands(Command& root);

// Serves a completion request of the shell scripts: args are the words after the request
// command, the last one being the word under the cursor.
void complete(Command& root, std::vector<std::string> args, bool descriptions);

enum class Shell { Bash, Zsh, Fish, PowerShell };
std::string completionScript(Shell shell, const std::string& program, bool descriptions);

inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteNoDescRequest = "__completeNoDesc";

inline void write(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace ostra::cli::detail
