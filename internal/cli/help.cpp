// Help output: the description, then the usage block.

#include <algorithm>

#include "internal/cli/detail.hpp"

namespace ostra::cli {
namespace detail {

namespace {

// Returns a view into the caller's text, which must outlive it. usageText appends the result
// within the same statement, while a temporary passed in is still alive.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                          s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
        s.remove_suffix(1);
    return s;
}

// Pads but never cuts: "run" at width 11 gains 8 spaces, while a longer text is kept whole.
// Callers add the separating space themselves.
void padRight(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

// A command without an action or anything runnable below it: a page of text only.
bool helpTopic(const Command& c) {
    if (runnable(c)) return false;
    // all_of holds for an empty list, so a leaf that is not runnable counts as a topic. One
    // runnable descendant rules out all the commands above it.
    return std::all_of(c.Commands().begin(), c.Commands().end(),
                       [](auto& child) { return helpTopic(*child); });
}

std::string useLine(Command& c) {
    std::string line = c.Parent() ? c.Parent()->CommandPath() + " " + c.Use : c.Use;
    bool plain = Access::builtin(c) == Access::Builtin::CompletionShell;
    // The shell completion builtin is shown without the suffix, and a Use text that already says
    // [flags] does not get it twice.
    if (!plain && line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

}  // namespace

std::string usageText(Command& c) {
    FlagView view = flagView(c);
    bool children = hasAvailableChildren(c);
    std::string out = "Usage:";
    if (runnable(c)) out += "\n  " + useLine(c);
    if (children) out += "\n  " + c.CommandPath() + " [command]";
    if (children) {
        std::size_t width = 11;
        // Measures all children, also those skipped below, so a long unavailable name still widens
        // the column; 11 is the floor.
        for (auto& child : c.Commands()) width = std::max(width, child->Name().size());
        out += "\n\nAvailable Commands:";
        for (Command* child : sortedChildren(c)) {
            // The help command is listed even when available() turns it down.
            if (!available(*child) && child->Name() != "help") continue;
            out += "\n  ";
            padRight(out, child->Name(), width);
            out += " " + child->Short;
        }
    }
    if (!view.local.empty()) {
        out += "\n\nFlags:\n";
        out += trimRight(flagUsages(view.local));
    }
    if (!view.inherited.empty()) {
        out += "\n\nGlobal Flags:\n";
        out += trimRight(flagUsages(view.inherited));
    }
    std::vector<Command*> topics;
    std::size_t pathWidth = 11;
    for (Command* child : sortedChildren(c)) {
        pathWidth = std::max(pathWidth, child->CommandPath().size());
        if (helpTopic(*child)) topics.push_back(child);
    }
    if (!topics.empty()) {
        out += "\n\nAdditional help topics:";
        for (Command* t : topics) {
            out += "\n  ";
            padRight(out, t->CommandPath(), pathWidth);
            out += " " + t->Short;
        }
    }
    if (children)
        out += "\n\nUse \"" + c.CommandPath() +
               " [command] --help\" for more information about a command.";
    out += '\n';
    return out;
}

}  // namespace detail

std::string Command::HelpText() {
    // Has to run before the test of children_ and the usage text below, so that the commands it
    // adds count in both.
    detail::addDefaultCommands(Root());
    std::string out;
    const std::string& text = Long.empty() ? Short : Long;
    if (!text.empty()) {
        out += detail::trimRight(text);
        out += "\n\n";
    }
    if (detail::runnable(*this) || !children_.empty()) out += detail::usageText(*this);
    return out;
}

}  // namespace ostra::cli
