// Selecting the command from the words of the command line, and running it.

#include <optional>

#include "internal/cli/detail.hpp"

namespace ostra::cli {
namespace detail {

namespace {

// A flag defined further down the tree, so that a local flag may stand before its command's
// word; found first in a depth-first walk.
std::optional<bool> takesValueBelow(Command& c, std::string_view name, char shorthand) {
    for (auto& child : c.Commands()) {
        for (FlagSet* set : {&child->Flags(), &child->PersistentFlags()}) {
            Flag* f = shorthand ? set->LookupShorthand(shorthand) : set->Lookup(name);
            if (f) return f->type != Flag::Type::Bool;
        }
        if (auto below = takesValueBelow(*child, name, shorthand)) return below;
    }
    return std::nullopt;
}

// A flag unknown everywhere is taken to have a value, as the final parse rejects it anyway.
bool takesValue(const FlagView& view, Command& c, std::string_view name, char shorthand) {
    Flag* f = shorthand ? view.findShort(shorthand) : view.find(name);
    if (f) return f->type != Flag::Type::Bool;
    return takesValueBelow(c, name, shorthand).value_or(true);
}

// Whether word s, a flag without "=", consumes the word after it.
bool consumesNext(const std::string& s, const FlagView& view, Command& c) {
    if (s.size() < 2 || s[0] != '-' || s.find('=') != std::string::npos) return false;
    if (s[1] == '-') return takesValue(view, c, std::string_view(s).substr(2), 0);
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (takesValue(view, c, {}, s[i])) return i + 1 == s.size();  // "-n" vs "-n5"
    }
    return false;
}

// Index of the first positional word among the words not yet used, as seen from command c.
std::optional<std::size_t> firstWord(const std::vector<std::string>& args,
                                     const std::vector<bool>& used, Command& c) {
    FlagView view = flagView(c);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (used[i]) continue;
        const std::string& s = args[i];
        if (s == "--") return std::nullopt;
        if (consumesNext(s, view, c)) {
            do ++i;
            while (i < args.size() && used[i]);
            continue;
        }
        if (!s.empty() && s[0] != '-') return i;
    }
    return std::nullopt;
}

Command* childNamed(Command& c, std::string_view name) {
    for (auto& child : c.Commands())
        if (child->Name() == name) return child.get();
    return nullptr;
}

Result<void> checkArgs(const Command& c, const std::vector<std::string>& args) {
    int n = static_cast<int>(args.size());
    switch (c.Args.kind) {
        case ArgRule::Kind::Any: return {};
        case ArgRule::Kind::Exactly:
            if (n != c.Args.count)
                return fail("accepts " + std::to_string(c.Args.count) + " arg(s), received " +
                            std::to_string(n));
            return {};
        case ArgRule::Kind::AtMost:
            if (n > c.Args.count)
                return fail("accepts at most " + std::to_string(c.Args.count) +
                            " arg(s), received " + std::to_string(n));
            return {};
        case ArgRule::Kind::None:
            if (n > 0) return fail(unknownCommand(c, args[0]));
            return {};
    }
    return {};
}

}  // namespace

Result<Found> find(Command& root, const std::vector<std::string>& args) {
    std::vector<bool> used(args.size(), false);
    Command* c = &root;
    for (;;) {
        auto word = firstWord(args, used, *c);
        if (!word) break;
        Command* next = childNamed(*c, args[*word]);
        if (!next) {
            // A group has no arguments: an unknown word is a mistyped command.
            if (!runnable(*c) && !c->Commands().empty())
                return fail(unknownCommand(*c, args[*word]));
            break;
        }
        used[*word] = true;
        c = next;
    }
    Found found{c, {}};
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!used[i]) found.args.push_back(args[i]);
    return found;
}

}  // namespace detail

Result<void> Execute(Command& root, const std::vector<std::string>& args) {
    using namespace detail;
    addDefaultCommands(root);
    if (!args.empty() && (args[0] == kCompleteRequest || args[0] == kCompleteNoDescRequest)) {
        complete(root, {args.begin() + 1, args.end()}, args[0] == kCompleteRequest);
        return {};
    }
    Found found = OSTRA_TRY(find(root, args));
    Command& c = *found.command;
    FlagView view = flagView(c);
    auto positional = OSTRA_TRY(parseFlags(view, found.args));
    auto isSet = [&](std::string_view name) {
        Flag* f = view.find(name);
        return f && f->type == Flag::Type::Bool && *static_cast<bool*>(f->target);
    };

    if (isSet("help")) {
        write(stdout, c.HelpText());
        return {};
    }
    if (!c.Version.empty() && isSet("version")) {
        write(stdout, c.Name() + " version " + c.Version + "\n");
        return {};
    }
    if (!runnable(c)) {
        write(stdout, c.HelpText());
        return {};
    }
    OSTRA_CHECK(checkArgs(c, positional));
    if (Access::builtin(c) == Access::Builtin::None) {
        for (Command* p = &c; p; p = p->Parent()) {
            if (p->PersistentPreRun) {
                OSTRA_CHECK(p->PersistentPreRun(c));
                break;
            }
        }
    }
    return c.Run(c, positional);
}

}  // namespace ostra::cli
