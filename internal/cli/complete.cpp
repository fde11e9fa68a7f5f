// Answers the completion scripts: candidate words, one a line ("word\tdescription"), then
// ":<directive>", a bit set telling the shell what to do beyond the candidates.

#include <algorithm>

#include "internal/cli/detail.hpp"

namespace ostra::cli::detail {

namespace {

// Separate bits, so one number can carry several of them: a completer that sets noSpace gives 4 |
// 2 = 6, printed as ":6".
enum Directive : int {
    kDefault = 0,  // the shell may fall back to file names
    kError = 1,
    kNoSpace = 2,
    kNoFiles = 4,
    kFileExtensions = 8,
    kDirectories = 16,
    kKeepOrder = 32,
};

// Tests the bits in table order, so 6 reads "NoSpace, NoFileComp"; 0 matches no bit and reads
// "Default".
std::string directiveNames(int d) {
    static constexpr std::pair<int, const char*> names[] = {{kError, "Error"},
                                                            {kNoSpace, "NoSpace"},
                                                            {kNoFiles, "NoFileComp"},
                                                            {kFileExtensions, "FilterFileExt"},
                                                            {kDirectories, "FilterDirs"},
                                                            {kKeepOrder, "KeepOrder"}};
    std::string out;
    for (auto [bit, name] : names)
        if (d & bit) out += (out.empty() ? "" : ", ") + std::string(name);
    return out.empty() ? "Default" : out;
}

std::string wordList(const std::vector<std::string>& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out + "]";
}

// Candidates and the closing directive line go to standard output; the readable form of the
// directive goes to standard error, to keep it out of the candidate list.
void respond(std::vector<std::string> candidates, int directive, bool descriptions) {
    std::string out;
    for (std::string& c : candidates) {
        // Without a tab, find returns npos and substr keeps the whole candidate; the newline cut
        // below works the same way.
        if (!descriptions) c = c.substr(0, c.find('\t'));
        c = c.substr(0, c.find('\n'));  // a description must not start a candidate of its own
        // Trimming also removes the tab left by an empty description, so "json\t" is sent as
        // "json". A blank candidate is dropped instead of becoming an empty line.
        auto first = c.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        auto last = c.find_last_not_of(" \t\r");
        out += c.substr(first, last - first + 1) + "\n";
    }
    out += ":" + std::to_string(directive) + "\n";
    write(stdout, out);
    write(stderr, "Completion ended with directive: " + directiveNames(directive) + "\n");
}

// Relies on changed, so the words before the cursor must have been parsed first. The two forms are
// matched separately: "-" offers both, "--" only the long one.
void addFlag(std::vector<std::string>& out, const Flag& f, std::string_view typed) {
    if (f.changed) return;  // offered once only
    std::string name = "--" + f.name;
    if (name.starts_with(typed)) out.push_back(name + "\t" + f.usage);
    if (f.shorthand) {
        std::string shorthand = std::string("-") + f.shorthand;
        if (shorthand.starts_with(typed)) out.push_back(shorthand + "\t" + f.usage);
    }
}

// An empty typed word matches every listed child. The help command is let through even where
// available() leaves it out.
void addChildren(std::vector<std::string>& out, const Command& c, std::string_view typed) {
    for (Command* child : sortedChildren(c)) {
        if (!available(*child) && Access::builtin(*child) != Access::Builtin::Help) continue;
        if (child->Name().starts_with(typed)) out.push_back(child->Name() + "\t" + child->Short);
    }
}

}  // namespace

// Finds the command, parses the flags before the cursor, then decides what may follow. Every path
// ends in exactly one respond call, so a directive line is printed even after an error.
void complete(Command& root, std::vector<std::string> args, bool descriptions) {
    // back() needs at least one element; no words at all counts as an empty word under the cursor.
    if (args.empty()) args.emplace_back();
    std::string typed = std::move(args.back());
    args.pop_back();

    auto found = find(root, args);
    if (!found) {
        // A failed lookup still answers: no candidates and directive 0, which leaves the shell
        // free to offer file names.
        write(stderr, "Error: unable to find a command for arguments: " + wordList(args) + "\n");
        return respond({}, kDefault, descriptions);
    }
    Command& c = *found->command;
    FlagView view = flagView(c);
    std::vector<std::string> rest = std::move(found->args);
    bool afterDash = std::find(rest.begin(), rest.end(), "--") != rest.end();

    // Completing the value of a flag: "--format=js" or "--format js".
    bool flagValue = false;
    // The text before "=" names the flag: "--format=js" looks up "format", "-f=js" looks up 'f'. A
    // longer group such as "-vf=js" is not matched.
    if (!afterDash && typed.starts_with("-") && typed.find('=') != std::string::npos) {
        std::string_view name = std::string_view(typed).substr(0, typed.find('='));
        Flag* f = name.starts_with("--") ? view.find(name.substr(2))
                  : name.size() == 2     ? view.findShort(name[1])
                                         : nullptr;
        flagValue = f && f->type != Flag::Type::Bool;
    } else if (!afterDash && !rest.empty() && rest.back().size() > 1 && rest.back()[0] == '-' &&
               rest.back() != "--" && rest.back().find('=') == std::string::npos) {
        // In a group such as "-vn" only the last shorthand can be waiting for the next word, hence
        // last.back().
        const std::string& last = rest.back();
        Flag* f = last[1] == '-' ? view.find(std::string_view(last).substr(2))
                                 : view.findShort(last.back());
        if (f && f->type != Flag::Type::Bool) {
            flagValue = true;
            // Left in place, the flag has no value yet and parseFlags would fail with "flag needs
            // an argument". The reference last must not be used after this.
            rest.pop_back();
        }
    }

    // Writes the flag targets and sets changed; the help check, addFlag, localSet and any
    // completer reading its flags depend on that.
    auto positional = parseFlags(view, rest);
    if (!positional) {
        write(stderr, "Error: Error while parsing flags from args " + wordList(rest) + ": " +
                          positional.error().message() + "\n");
        return respond({}, kDefault, descriptions);
    }
    // With one of these switched on, no further word is offered. "--help=false" sets changed but
    // leaves the target false, so completion goes on.
    for (const char* name : {"help", "version"}) {
        Flag* f = view.find(name);
        if (f && f->changed && f->type == Flag::Type::Bool && *static_cast<bool*>(f->target))
            return respond({}, kNoFiles, descriptions);
    }
    if (flagValue) return respond({}, kDefault, descriptions);

    std::vector<std::string> out;
    if (!afterDash && typed.starts_with("-") && typed.find('=') == std::string::npos) {
        std::vector<Flag*> inherited = view.inherited, local = view.local;
        auto byName = [](const Flag* a, const Flag* b) { return a->name < b->name; };
        std::stable_sort(inherited.begin(), inherited.end(), byName);
        std::stable_sort(local.begin(), local.end(), byName);
        for (Flag* f : inherited) addFlag(out, *f, typed);
        for (Flag* f : local) addFlag(out, *f, typed);
        return respond(std::move(out), kNoFiles, descriptions);
    }

    int directive = kDefault;
    // Sub-commands are offered only before any positional word and any flag from view.local;
    // inherited flags do not count.
    bool localSet =
        std::any_of(view.local.begin(), view.local.end(), [](const Flag* f) { return f->changed; });
    if (positional->empty() && !localSet) {
        addChildren(out, c, typed);
        for (auto& child : c.Commands())
            if (available(*child) || Access::builtin(*child) == Access::Builtin::Help)
                directive = kNoFiles;
    }
    switch (Access::builtin(c)) {
        case Access::Builtin::Help: {
            // "help <TAB>" offers the commands at the path typed so far.
            auto target = find(root, *positional);
            // "help config " looks up "config" from the root and lists its children; a path that
            // find rejects adds nothing.
            if (target) addChildren(out, *target->command, typed);
            directive = kNoFiles;
            break;
        }
        case Access::Builtin::Completion:
        case Access::Builtin::CompletionShell: directive = kNoFiles; break;
        case Access::Builtin::None:
            // Without a completer the directive from the sub-command step stands: file names
            // unless a listed child was on offer.
            if (c.CompleteArgs) {
                Completions offered = c.CompleteArgs(c, *positional, typed);
                for (std::string& word : offered.words)
                    if (word.starts_with(typed)) out.push_back(std::move(word));
                directive = kNoFiles | (offered.noSpace ? kNoSpace : 0);
            }
            break;
    }
    respond(std::move(out), directive, descriptions);
}

}  // namespace ostra::cli::detail
