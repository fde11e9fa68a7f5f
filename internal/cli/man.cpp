// Manual pages from the same descriptors that drive help and completion, so they cannot
// drift from what the program does.

#include <algorithm>
#include <cctype>

#include "internal/cli/detail.hpp"

namespace ostra::cli {
namespace {

// Text safe for a roff text line: backslashes escaped, hyphens as minus signs where they
// are options, and a leading control character neutralised.
std::string roffText(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // The \& prints nothing but keeps roff from reading the line as a request: ".config" becomes
    // "\&.config". Testing the escaped text is enough, since neither of the two characters is
    // changed above.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string upper(std::string s) {
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char holding a non-ASCII byte can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The pieces are views into text, which must outlive them. A trailing newline gives a last empty
// piece, so "a\n" yields "a" and "", and an empty text yields one empty piece.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
}

// Paragraphs of a help text: plain ones are filled, ones with indented lines (lists,
// examples) keep their layout.
void appendParagraphs(std::string& out, const std::vector<std::string_view>& text) {
    std::vector<std::string_view> para;
    auto flush = [&] {
        if (para.empty()) return;
        // One indented line puts its whole paragraph in no-fill mode, since filling would run the
        // lines around it together.
        bool laidOut = std::any_of(para.begin(), para.end(), [](std::string_view l) {
            return !l.empty() && std::isspace((unsigned char)l[0]);
        });
        out += ".PP\n";
        if (laidOut) out += ".nf\n";
        for (auto l : para) {
            if (laidOut) {
                // Leading blanks survive in no-fill mode only as escaped spaces.
                size_t n = 0;
                while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
                std::string indent;
                // A tab becomes eight escaped spaces wherever it stands, without regard to tab
                // stops.
                for (size_t i = 0; i < n; ++i)
                    indent += l[i] == '\t' ? "\\ \\ \\ \\ \\ \\ \\ \\ " : "\\ ";
                out += indent + roffText(l.substr(n)) + "\n";
            } else {
                out += roffText(l) + "\n";
            }
        }
        if (laidOut) out += ".fi\n";
        para.clear();
    };
    for (auto l : text) {
        if (blank(l))
            flush();
        else
            para.push_back(l);
    }
    // The last paragraph may have no blank line after it to end it. flush does nothing on an empty
    // paragraph, so repeated blank lines add no empty ones.
    flush();
}

// Gives "ostra-config-set" for the path "ostra config set". The title, the page list and the cross
// references all use it, so they agree.
std::string pageName(const Command& c) {
    std::string name = c.CommandPath();
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

// Takes the list by value because sorting reorders it. An empty list writes no heading either.
void appendFlags(std::string& out, const char* title, std::vector<Flag*> flags) {
    if (flags.empty()) return;
    std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
    out += std::string(".SH ") + title + "\n";
    for (Flag* f : flags) {
        // .TP takes the next line as the tag and what follows as its indented body, so the names
        // must stay on one line and the usage must start a new one.
        out += ".TP\n";
        if (f->shorthand) out += "\\fB\\-" + std::string(1, f->shorthand) + "\\fR, ";
        out += "\\fB\\-\\-" + roffText(f->name) + "\\fR";
        if (f->type == Flag::Type::String) out += " \\fIstring\\fR";
        if (f->type == Flag::Type::Int) out += " \\fIint\\fR";
        if (f->type == Flag::Type::StringArray) out += " \\fIstring\\fR";
        out += "\n" + roffText(f->usage);
        // Defaults that say nothing are left out; the test compares text, whatever the type of the
        // flag.
        bool zero = f->defaultText.empty() || f->defaultText == "false" || f->defaultText == "0";
        if (!zero) out += " (default " + roffText(f->defaultText) + ")";
        out += "\n";
    }
}

std::string page(Command& c, std::string_view date) {
    // Must come before flagView below, so that the flags it adds reach the option sections.
    detail::addAutomaticFlags(c);
    const std::string name = pageName(c);
    const std::string version = c.Root().Name() + " " + c.Root().Version;
    std::string out = ".\\\" Generated from the command descriptors; edit those, not this file.\n";
    out += ".TH \"" + upper(name) + "\" \"1\" \"" + std::string(date) + "\" \"" + version +
           "\" \"" + c.Root().Name() + " manual\"\n";
    out += ".SH NAME\n" + roffText(name) + " \\- " + roffText(c.Short) + "\n";

    out += ".SH SYNOPSIS\n";
    std::string use = c.Parent() ? c.Parent()->CommandPath() + " " + c.Use : c.Use;
    // Starting at the end of the command path skips the spaces inside it: in "ostra config set
    // <key>" the search begins at 16, finds the space there and leaves "<key>".
    auto space = use.find(' ', c.CommandPath().size());
    std::string words = c.CommandPath();
    std::string rest = space == std::string::npos ? "" : use.substr(space + 1);
    if (detail::runnable(c)) {
        out += ".B " + roffText(words) + "\n";
        out += (rest.empty() ? "" : roffText(rest) + " ") + std::string("[flags]\n");
    }
    if (detail::hasAvailableChildren(c)) {
        // Without the break roff would fill the two forms into one line.
        if (detail::runnable(c)) out += ".br\n";
        out += ".B " + roffText(words) + "\n\\fIcommand\\fR [flags]\n";
    }

    // The long help, with its examples in a section of their own.
    auto text = lines(c.Long.empty() ? c.Short : c.Long);
    auto examples =
        std::find_if(text.begin(), text.end(), [](std::string_view l) { return l == "Examples:"; });
    out += ".SH DESCRIPTION\n";
    // Without an "Examples:" line the iterator is the end, so the whole text goes here and the
    // section below is skipped.
    appendParagraphs(out, {text.begin(), examples});

    detail::FlagView view = detail::flagView(c);
    appendFlags(out, "OPTIONS", view.local);
    appendFlags(out, "OPTIONS INHERITED FROM PARENT COMMANDS", view.inherited);

    if (examples != text.end()) {
        out += ".SH EXAMPLES\n";
        appendParagraphs(out, {examples + 1, text.end()});
    }

    std::vector<std::string> seeAlso;
    if (c.Parent()) seeAlso.push_back(pageName(*c.Parent()));
    for (Command* child : detail::sortedChildren(c))
        if (detail::available(*child)) seeAlso.push_back(pageName(*child));
    if (!seeAlso.empty()) {
        out += ".SH SEE ALSO\n";
        for (size_t i = 0; i < seeAlso.size(); ++i)
            out +=
                "\\fB" + roffText(seeAlso[i]) + "\\fR(1)" + (i + 1 < seeAlso.size() ? ",\n" : "\n");
    }
    return out;
}

// Walks depth first, a command's page before those of its children. An unavailable child is left
// out with its whole subtree; the root itself is not tested.
void collect(Command& c, std::string_view date, std::vector<ManPage>& pages) {
    pages.push_back({pageName(c), page(c, date)});
    for (Command* child : detail::sortedChildren(c))
        if (detail::available(*child)) collect(*child, date, pages);
}

}  // namespace

std::vector<ManPage> ManPages(Command& root, std::string_view date) {
    detail::addDefaultCommands(root);
    std::vector<ManPage> pages;
    collect(root, date, pages);
    return pages;
}

}  // namespace ostra::cli
