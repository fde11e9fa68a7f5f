// Flag definitions, value conversion and the flag table of help output.

#include <algorithm>
#include <climits>
#include <string>

#include "internal/cli/detail.hpp"
#include "internal/strconv/quote.hpp"
#include "internal/strconv/strconv.hpp"

namespace ostra::cli {

namespace {

// The target is kept as an untyped pointer that setFlag casts back according to type, so the two
// must agree. The flag does not own the target, which must outlive it.
std::unique_ptr<Flag> makeFlag(void* target, std::string name, char shorthand, Flag::Type type,
                               std::string def, std::string usage) {
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->type = type;
    f->usage = std::move(usage);
    f->defaultText = std::move(def);
    f->target = target;
    return f;
}

}  // namespace

// The default is written to the target at once, so the variable is usable even if the flag never
// appears. Flags are held by unique_ptr, so a Flag* from Lookup stays valid when flags_ grows.
void FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage) {
    *target = def;
    flags_.push_back(makeFlag(target, std::move(name), shorthand, Flag::Type::Bool,
                              def ? "true" : "false", std::move(usage)));
}

void FlagSet::StringVar(std::string* target, std::string name, char shorthand, std::string def,
                        std::string usage) {
    *target = def;
    // def may be moved only here, after the target has taken its copy.
    flags_.push_back(makeFlag(target, std::move(name), shorthand, Flag::Type::String,
                              std::move(def), std::move(usage)));
}

void FlagSet::IntVar(int* target, std::string name, char shorthand, int def, std::string usage) {
    *target = def;
    flags_.push_back(makeFlag(target, std::move(name), shorthand, Flag::Type::Int,
                              std::to_string(def), std::move(usage)));
}

// Takes no default: the target is emptied here, and setFlag appends one value per use.
void FlagSet::StringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                             std::string usage) {
    target->clear();
    flags_.push_back(makeFlag(target, std::move(name), shorthand, Flag::Type::StringArray, "[]",
                              std::move(usage)));
}

// Exact match only, so an abbreviated name is not found. Should a name be defined twice, the first
// definition wins.
Flag* FlagSet::Lookup(std::string_view name) {
    for (auto& f : flags_)
        if (f->name == name) return f.get();
    return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) {
    // 0 is what flags without a shorthand store, so searching for it would return the first of
    // those.
    if (shorthand == 0) return nullptr;
    for (auto& f : flags_)
        if (f->shorthand == shorthand) return f.get();
    return nullptr;
}

namespace detail {

std::string quote(std::string_view s) { return strconv::Quote(s); }

std::string quoteChar(char c) {
    std::string out;
    // Through unsigned char, a byte above 127 becomes 128 to 255 and not a negative number where
    // char is signed.
    strconv::AppendQuoteRune(out, static_cast<unsigned char>(c));
    return out;
}

namespace {

// Just these twelve spellings count; "yes", "tRUE" and an empty value are errors.
Result<bool> parseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
        return false;
    return fail("strconv.ParseBool: parsing " + quote(s) + ": invalid syntax");
}

// pflag reads an int flag with strconv.ParseInt(s, 0, 64); ours is a C++ int, so text past
// its bounds is out of range too.
Result<int> parseInt(std::string_view text) {
    auto n = strconv::ParseInt(text, 0, 64);
    // Marking the result as failed lets the check below handle both kinds of overflow alike: with
    // a 32-bit int, 3000000000 fits 64 bits but is still reported as out of range. It also keeps
    // the final cast from losing digits.
    if (n && (n.value < INT_MIN || n.value > INT_MAX)) n.err = strconv::NumError::Range;
    if (!n) {
        return fail("strconv.ParseInt: parsing " + quote(text) + ": " +
                    std::string(strconv::Message(n.err)));
    }
    return static_cast<int>(n.value);
}

}  // namespace

// Converts first and stores afterwards, so a rejected value leaves both the target and changed as
// they were.
Result<void> setFlag(Flag& flag, std::string_view value) {
    auto invalid = [&](const Error& e) {
        // Names the flag in both forms if it has a shorthand, as in: invalid argument "x" for "-n,
        // --count" flag.
        std::string name = flag.shorthand ? std::string("-") + flag.shorthand + ", --" + flag.name
                                          : "--" + flag.name;
        return fail("invalid argument " + quote(value) + " for " + quote(name) +
                    " flag: " + e.message());
    };
    switch (flag.type) {
        case Flag::Type::Bool: {
            auto b = parseBool(value);
            if (!b) return invalid(b.error());
            *static_cast<bool*>(flag.target) = *b;
            break;
        }
        case Flag::Type::Int: {
            auto n = parseInt(value);
            if (!n) return invalid(n.error());
            *static_cast<int*>(flag.target) = *n;
            break;
        }
        // Takes any text, the empty one included. A repeated String flag keeps its last value,
        // while a StringArray collects them all.
        case Flag::Type::String: static_cast<std::string*>(flag.target)->assign(value); break;
        case Flag::Type::StringArray:
            static_cast<std::vector<std::string>*>(flag.target)->emplace_back(value);
            break;
    }
    // Records that the flag was given, even if the value equals the default.
    flag.changed = true;
    return {};
}

// Flags and positional words may be mixed: "a --count 5 b" returns a and b. Flags are applied as
// they are met, so after an error the ones before it remain set.
Result<std::vector<std::string>> parseFlags(const FlagView& view,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // An empty word and a lone "-" are positional.
        if (s.size() < 2 || s[0] != '-') {
            positional.push_back(s);
            continue;
        }
        if (s[1] == '-') {
            if (s.size() == 2) {  // "--": the rest is positional
                // The "--" itself is dropped, and later words are kept as they are even if they
                // start with "-".
                positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1,
                                  args.end());
                break;
            }
            std::string_view body = std::string_view(s).substr(2);
            // Rejects "---x" and "--=x". body has at least one character, since a bare "--" was
            // handled above.
            if (body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + s);
            auto eq = body.find('=');
            // Without "=", eq is npos and the name is the whole body. "--format=" has an "=", so
            // it sets an empty value and does not reach for the next word.
            std::string_view name = body.substr(0, eq);
            Flag* f = view.find(name);
            if (!f) return fail("unknown flag: --" + std::string(name));
            std::string_view value;
            // A Bool never takes the following word: "--verbose false" sets true and leaves
            // "false" positional. Other types take it even when it begins with "-".
            if (eq != std::string_view::npos)
                value = body.substr(eq + 1);
            else if (f->type == Flag::Type::Bool)
                value = "true";
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return fail("flag needs an argument: " + s);
            OSTRA_CHECK(setFlag(*f, value));
            continue;
        }
        // One or more shorthands: "-v", "-vh", "-n5", "-n=5", "-n 5".
        std::string_view rest = std::string_view(s).substr(1);
        // Each pass handles the first letter. A plain Bool removes just itself, a flag with a
        // value uses up the rest: "-vn5" with a Bool v sets v to true, then n to "5".
        while (!rest.empty()) {
            char c = rest[0];
            Flag* f = view.findShort(c);
            if (!f)
                return fail("unknown shorthand flag: " + quoteChar(c) + " in -" +
                            std::string(rest));
            std::string_view value;
            // Comes before the Bool case so that "-v=false" works. More than two characters are
            // required, so in "-n=" the sign is no separator and a non-Bool n gets the value "=".
            if (rest.size() > 2 && rest[1] == '=') {
                value = rest.substr(2);
                rest = {};
            } else if (f->type == Flag::Type::Bool) {
                value = "true";
                rest.remove_prefix(1);
            } else if (rest.size() > 1) {
                value = rest.substr(1);
                rest = {};
            } else if (i + 1 < args.size()) {
                // Advancing i here keeps the outer loop from reading the value again as a word of
                // its own.
                value = args[++i];
                rest = {};
            } else {
                return fail("flag needs an argument: " + quoteChar(c) + " in -" +
                            std::string(rest));
            }
            OSTRA_CHECK(setFlag(*f, value));
        }
    }
    return positional;
}

// The command's own flags are searched first, so they win over inherited ones.
Flag* FlagView::find(std::string_view name) const {
    for (Flag* f : local)
        if (f->name == name) return f;
    for (Flag* f : inherited)
        if (f->name == name) return f;
    return nullptr;
}

// Needs the same order as find: flagView filters by name only, so an inherited flag with another
// name may share a letter with a local one. The local flag then gets the letter, and the inherited
// one is still reached by its long name.
Flag* FlagView::findShort(char shorthand) const {
    if (shorthand == 0) return nullptr;
    for (Flag* f : local)
        if (f->shorthand == shorthand) return f;
    for (Flag* f : inherited)
        if (f->shorthand == shorthand) return f;
    return nullptr;
}

// Adds the automatic flags first so that --help is part of the view. The pointers lead into the
// flag sets of the command and its ancestors, so parsing through a view changes the flags
// themselves.
FlagView flagView(Command& c) {
    addAutomaticFlags(c);
    FlagView view;
    // Checks against the view as it grows, which makes the order of the loops the order of
    // precedence: local flags, own persistent flags, then parent, grandparent and so on.
    auto known = [&](const Flag& f) { return view.find(f.name) != nullptr; };
    for (auto& f : c.Flags().All()) view.local.push_back(f.get());
    for (auto& f : c.PersistentFlags().All())
        if (!known(*f)) view.local.push_back(f.get());
    for (Command* p = c.Parent(); p; p = p->Parent())
        for (auto& f : p->PersistentFlags().All())
            if (!known(*f)) view.inherited.push_back(f.get());
    return view;
}

// May run many times for one command, since each flagView call comes through here. The lookups
// make later calls add nothing; a second BoolVar would add a duplicate and reset the value to
// false.
void addAutomaticFlags(Command& c) {
    // A letter counts as used if the command or the persistent flags of an ancestor have it. The
    // automatic flag then gets 0 and is reached by its long name only.
    auto taken = [&](char s) {
        if (c.Flags().LookupShorthand(s) || c.PersistentFlags().LookupShorthand(s)) return true;
        for (Command* p = c.Parent(); p; p = p->Parent())
            if (p->PersistentFlags().LookupShorthand(s)) return true;
        return false;
    };
    if (!c.Flags().Lookup("help") && !c.PersistentFlags().Lookup("help")) {
        std::string name = c.Name();
        c.Flags().BoolVar(Access::helpValue(c), "help", taken('h') ? 0 : 'h', false,
                          name.empty() ? "help for this command" : "help for " + name);
    }
    if (!c.Version.empty() && !c.Flags().Lookup("version") &&
        !c.PersistentFlags().Lookup("version")) {
        std::string name = c.Name();
        c.Flags().BoolVar(Access::versionValue(c), "version", taken('v') ? 0 : 'v', false,
                          name.empty() ? "version for this command" : "version for " + name);
    }
}

// Works in two passes, because the column where usages start is known only after the widest head
// has been built. The list is taken by value, so sorting it leaves the caller's order alone.
std::string flagUsages(std::vector<Flag*> flags) {
    std::stable_sort(flags.begin(), flags.end(),
                     [](const Flag* a, const Flag* b) { return a->name < b->name; });
    struct Line {
        std::string head, usage;
    };
    std::vector<Line> lines;
    std::size_t width = 0;
    for (const Flag* f : flags) {
        Line line;
        // Both forms put the name after eight characters, "  -f, --" or six spaces and "--", so
        // long names line up with or without a shorthand.
        line.head = f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name
                                 : "      --" + f->name;
        // A `name` in back quotes in the usage names the value; otherwise the type does.
        std::string usage = f->usage, varname;
        // "write to `file` now" gives the value name "file" and the usage "write to file now".
        // With a single back quote, close is npos, the text stays as it is and the type names the
        // value; a Bool gets no name.
        auto open = usage.find('`');
        auto close = open == std::string::npos ? open : usage.find('`', open + 1);
        if (close != std::string::npos) {
            varname = usage.substr(open + 1, close - open - 1);
            usage = usage.substr(0, open) + varname + usage.substr(close + 1);
        } else if (f->type == Flag::Type::String) {
            varname = "string";
        } else if (f->type == Flag::Type::Int) {
            varname = "int";
        } else if (f->type == Flag::Type::StringArray) {
            varname = "stringArray";
        }
        if (!varname.empty()) line.head += " " + varname;
        width = std::max(width, line.head.size());
        // Defaults that say nothing are left out: false, an empty string, 0 and every StringArray.
        // Others are appended, strings in quotes: (default "table") but (default 120).
        bool zero = (f->type == Flag::Type::Bool && f->defaultText == "false") ||
                    (f->type == Flag::Type::String && f->defaultText.empty()) ||
                    (f->type == Flag::Type::Int && f->defaultText == "0") ||
                    f->type == Flag::Type::StringArray;
        if (!zero)
            usage += f->type == Flag::Type::String ? " (default " + quote(f->defaultText) + ")"
                                                   : " (default " + f->defaultText + ")";
        line.usage = std::move(usage);
        lines.push_back(std::move(line));
    }
    std::string out;
    for (auto& line : lines) {
        out += line.head;
        // Usages start three columns after the widest head: with width 20, a head of 14 characters
        // is followed by 9 spaces.
        out.append(width - line.head.size() + 3, ' ');
        // Continuation lines of a usage start under its first line.
        std::string indent(width + 3, ' ');
        for (char ch : line.usage) {
            out += ch;
            if (ch == '\n') out += indent;
        }
        out += '\n';
    }
    return out;
}

}  // namespace detail
}  // namespace ostra::cli
