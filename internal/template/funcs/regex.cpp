// Regular expressions (RE2, the same syntax and linear-time matching as Go's regexp), with
// Go's match iteration, $-expansion and error texts.
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/template/funcs/encoding.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

using re2::StringPiece;

// Go's regexp/syntax error codes for RE2's.
std::string goErrorCode(RE2::ErrorCode code) {
    // Produces the middle part of compile's message; codes without a case of their own share the
    // internal error text.
    switch (code) {
        case RE2::ErrorBadEscape: return "invalid escape sequence";
        case RE2::ErrorBadCharClass: return "invalid character class";
        case RE2::ErrorBadCharRange: return "invalid character class range";
        case RE2::ErrorMissingBracket: return "missing closing ]";
        case RE2::ErrorMissingParen: return "missing closing )";
        case RE2::ErrorUnexpectedParen: return "unexpected )";
        case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
        case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
        case RE2::ErrorRepeatSize: return "invalid repeat count";
        case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
        case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
        case RE2::ErrorBadUTF8: return "invalid UTF-8";
        case RE2::ErrorBadNamedCapture: return "invalid named capture";
        case RE2::ErrorPatternTooLarge: return "expression too large";
        default: return "regexp/syntax: internal error";
    }
}

// A compiled pattern with what expand needs to resolve $ references. Group 0 is the whole match,
// so names has groups + 1 entries.
struct Regex {
    std::unique_ptr<RE2> re;
    int groups = 0;
    std::vector<std::string> names;  // by group index, "" for unnamed
};

Result<Regex> compile(const std::string& pattern) {
    // RE2 takes \C (any byte); Go's syntax has no such escape.
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        // Walks the pattern one escape at a time to find \C before RE2 sees it.
        if (pattern[i] != '\\') continue;
        if (pattern[i + 1] == 'C')
            return fail("error parsing regexp: invalid escape sequence: `\\C`");
        // Skips the escaped character as well, so that an escaped backslash followed by a plain C
        // is not taken for \C.
        ++i;
    }
    RE2::Options opts;
    // The error goes back to the caller as a value, so RE2 need not log it too.
    opts.set_log_errors(false);
    // A budget of 64 MiB for the compiled program and its matching caches.
    opts.set_max_mem(int64_t(64) << 20);
    auto re = std::make_unique<RE2>(pattern, opts);
    if (!re->ok()) {
        return fail("error parsing regexp: " + goErrorCode(re->error_code()) + ": `" +
                    re->error_arg() + "`");
    }
    Regex r;
    r.groups = re->NumberOfCapturingGroups();
    r.names.assign(size_t(r.groups) + 1, "");
    for (const auto& [index, name] : re->CapturingGroupNames()) r.names[size_t(index)] = name;
    // Moved last, because the lines above still read from re.
    r.re = std::move(re);
    return r;
}

// Tells whether mustCompile can show the pattern between back quotes, as a Go raw string. A back
// quote, a control character other than tab, or a byte order mark rules that out.
bool canBackquote(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = uint8_t(s[i]);
        if (c == '`' || (c < 0x20 && c != '\t') || c == 0x7f) return false;
        if (c == 0xEF && i + 2 < s.size() && uint8_t(s[i + 1]) == 0xBB && uint8_t(s[i + 2]) == 0xBF)
            return false;
    }
    // Invalid UTF-8 also rules the back-quoted form out.
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        // Sequence length taken from the lead byte; 0 means a stray continuation byte or one that
        // leads nothing.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// The non-must variants compile with MustCompile: its panic text.
Result<Regex> mustCompile(const std::string& pattern) {
    auto r = compile(pattern);
    if (r) return r;
    // Wraps compile's message, so a bad pattern reads "regexp: Compile(`...`): error parsing
    // regexp: ...". Patterns that do not fit back quotes go through Quote.
    std::string quoted = canBackquote(pattern) ? "`" + pattern + "`" : Quote(pattern);
    return fail("regexp: Compile(" + quoted + "): " + r.error().message());
}

// Match positions: pairs of byte offsets per group, -1 for a group that took no part.
using Match = std::vector<ptrdiff_t>;

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none (Go's rules:
// no overlong forms, no surrogates, nothing past U+10FFFF).
size_t validRuneLength(std::string_view s, size_t i) {
    unsigned char c = uint8_t(s[i]);
    if (c < 0x80) return 1;
    // C0 and C1 could start only overlong forms, and F5 upwards only values past U+10FFFF, so they
    // are left out.
    size_t n = (c >= 0xC2 && c <= 0xDF)   ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 0;
    // Has to come before s[i + 1] is read below.
    if (n == 0 || i + n > s.size()) return 0;
    unsigned char lo = 0x80, hi = 0xBF, c1 = uint8_t(s[i + 1]);
    // Four lead bytes narrow the range of the second byte: E0 and F0 raise its lower end to shut
    // out overlong forms, ED lowers the upper end to shut out surrogates, and F4 to stay within
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (c1 < lo || c1 > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

// The text matched against. Go reads each invalid UTF-8 byte as U+FFFD, RE2 matches no such
// byte: invalid bytes are replaced for matching, and every result is cut from the original.
struct Subject {
    // A reference, not a copy: the string given to the constructor must outlive the Subject.
    const std::string& orig;
    std::string text;
    std::vector<size_t> map;  // text offset -> original offset, when anything was replaced
    bool clean = true;

    explicit Subject(const std::string& s) : orig(s) {
        // A first pass looks for an invalid byte. Without one, text and map stay empty and
        // matching runs on the original itself.
        for (size_t i = 0; i < s.size();) {
            size_t n = validRuneLength(s, i);
            if (n == 0) {
                clean = false;
                break;
            }
            i += n;
        }
        if (clean) return;
        for (size_t i = 0; i < s.size();) {
            size_t n = validRuneLength(s, i);
            if (n == 0) {
                text += "\xEF\xBF\xBD";
                // The replacement has three bytes and all of them lead back to the one bad byte.
                // For 'a', FF, 'b' the finished map is 0, 1, 1, 1, 2, 3.
                map.insert(map.end(), 3, i);
                i += 1;
            } else {
                text.append(s, i, n);
                for (size_t k = 0; k < n; ++k) map.push_back(i + k);
                i += n;
            }
        }
        // An extra entry for the end, because a match may end at text.size().
        map.push_back(s.size());
    }
    const std::string& str() const { return clean ? orig : text; }
    size_t origin(size_t p) const { return clean ? p : map[p]; }
    // Takes offsets into str() and cuts the original: in the example above, 1 to 4 gives back the
    // single byte FF.
    std::string slice(size_t b, size_t e) const {
        return orig.substr(origin(b), origin(e) - origin(b));
    }
};

// First match at or after pos, as offsets into s, or nothing. The whole text is passed along with
// the start position instead of a shortened copy, so that an assertion such as \b can see the
// character before pos.
std::optional<Match> execute(const Regex& r, const std::string& s, size_t pos) {
    std::vector<StringPiece> sub(size_t(r.groups) + 1);
    if (pos > s.size()) return std::nullopt;
    if (!r.re->Match(s, pos, s.size(), RE2::UNANCHORED, sub.data(), int(sub.size())))
        return std::nullopt;
    Match m(sub.size() * 2, -1);
    for (size_t i = 0; i < sub.size(); ++i) {
        // A null pointer marks a group that took no part, which keeps its -1; a group that matched
        // empty text has a valid pointer and a length of 0.
        if (sub[i].data() == nullptr) continue;
        m[2 * i] = sub[i].data() - s.data();
        m[2 * i + 1] = m[2 * i] + ptrdiff_t(sub[i].size());
    }
    return m;
}

// Width of the UTF-8 sequence at pos as Go's decoder steps (1 for a bad byte, 0 at the end).
size_t stepWidth(const std::string& s, size_t pos) {
    // findAll and replaceAll use this to move past an empty match without landing inside a
    // character.
    if (pos >= s.size()) return 0;
    unsigned char c = uint8_t(s[pos]);
    size_t n = c < 0x80                   ? 1
               : (c >= 0xC2 && c <= 0xDF) ? 2
               : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4
                                          : 1;
    if (pos + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((uint8_t(s[pos + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Go's allMatches: successive non-overlapping matches, no empty match right after one.
// More matches than this would be a list past what a template can sensibly hold.
constexpr size_t kMaxMatches = 10000000;

// Returns up to n matches in order, or all of them for a negative n. With a* on "baaac" it accepts
// the empty match at 0 and then 1 to 4, rejects the empty one at 4 because it touches the match
// before it, and accepts the one at 5.
Result<std::vector<Match>> findAll(const Regex& r, const std::string& s, int64_t n) {
    std::vector<Match> out;
    // There can be at most one match per byte position plus one at the end, so this bound does not
    // cut anything off.
    if (n < 0) n = int64_t(s.size()) + 1;
    size_t pos = 0;
    ptrdiff_t prevEnd = -1;
    while (int64_t(out.size()) < n && pos <= s.size()) {
        auto m = execute(r, s, pos);
        if (!m) break;
        bool accept = true;
        // A match starts at pos or later, so one that ends at pos is empty. The search must then
        // move on by hand or it would find the same match again.
        if ((*m)[1] == ptrdiff_t(pos)) {
            if ((*m)[0] == prevEnd) accept = false;
            size_t w = stepWidth(s, pos);
            // At the end of the text the width is 0; going one past the size ends the loop.
            pos = w > 0 ? pos + w : s.size() + 1;
        } else {
            pos = size_t((*m)[1]);
        }
        prevEnd = (*m)[1];
        if (accept) out.push_back(std::move(*m));
        if (out.size() > kMaxMatches) return fail("more than 10000000 matches");
    }
    return out;
}

bool isNameChar(unsigned char c) {
    // Non-ASCII runes are taken as letters, as most of them in names are.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// Appends tmpl to dst with $1, ${1}, $name and ${name} replaced by the text of that group, and $$
// by a single dollar. Group text is cut through src, so invalid bytes come out as they were in the
// original.
void expand(std::string& dst, std::string_view tmpl, const Regex& r, const Subject& src,
            const Match& m) {
    auto group = [&](size_t i) {
        // A group that does not exist or took no part adds nothing.
        if (2 * i + 1 < m.size() && m[2 * i] >= 0)
            dst += src.slice(size_t(m[2 * i]), size_t(m[2 * i + 1]));
    };
    while (!tmpl.empty()) {
        size_t dollar = tmpl.find('$');
        if (dollar == std::string_view::npos) break;
        dst.append(tmpl.substr(0, dollar));
        tmpl.remove_prefix(dollar + 1);
        if (!tmpl.empty() && tmpl[0] == '$') {
            dst += '$';
            tmpl.remove_prefix(1);
            continue;
        }
        std::string_view str = tmpl;
        bool brace = !str.empty() && str[0] == '{';
        if (brace) str.remove_prefix(1);
        // The name is the longest run of name characters: $1x asks for a group named "1x", and
        // ${1}x is how to put an x after group 1.
        size_t i = 0;
        while (i < str.size() && isNameChar(uint8_t(str[i]))) ++i;
        // No name, or a brace that is not closed directly after it. tmpl already starts after the
        // dollar, so what follows is copied as ordinary text.
        if (i == 0 || (brace && (i >= str.size() || str[i] != '}'))) {
            dst += '$';  // malformed: the $ stays as text
            continue;
        }
        std::string_view name = str.substr(0, i);
        if (brace) ++i;
        tmpl = str.substr(i);
        int64_t num = 0;
        for (char c : name) {
            // A name with a non-digit is not a number. The cap stops the value from growing long
            // before it could overflow.
            if (c < '0' || c > '9' || num >= 100000000) {
                num = -1;
                break;
            }
            num = num * 10 + (c - '0');
        }
        // "0" is the whole match, but a longer number with a leading zero, such as "01", is looked
        // up as a name.
        if (name[0] == '0' && name.size() > 1) num = -1;
        if (num >= 0) {
            group(size_t(num));
        } else {
            // The first group with the name is used and an unknown name adds nothing. Unnamed
            // groups hold "" and cannot match, as name is not empty here.
            for (size_t g = 0; g < r.names.size(); ++g) {
                if (r.names[g] == name) {
                    group(g);
                    break;
                }
            }
        }
    }
    dst.append(tmpl);
}

// Go's replaceAll loop: no replacement for an empty match right after a match.
Result<std::string> replaceAll(const Regex& r, const std::string& original, const std::string& repl,
                               bool literal) {
    const Subject subject(original);
    const std::string& src = subject.str();
    std::string dst;
    // lastEnd is where copying from the source has got to; search is where the next match may
    // begin.
    size_t lastEnd = 0, search = 0;
    while (search <= src.size()) {
        auto a = execute(r, src, search);
        if (!a) break;
        const Match& m = *a;
        dst += subject.slice(lastEnd, size_t(m[0]));
        // An empty match counts if it lies beyond the last match or at the very start. Replacing
        // a* by "-" in "baaac" gives "-b-c-": the empty match right after "aaa" is passed over.
        if (size_t(m[1]) > lastEnd || m[0] == 0) {
            if (literal) {
                dst += repl;
            } else {
                expand(dst, repl, r, subject, m);
            }
        }
        // Checked after each match, so the result cannot keep growing through a long run of
        // replacements.
        if (dst.size() > kMaxResultBytes)
            return fail("regexReplaceAll: result is larger than 64 MiB");
        lastEnd = size_t(m[1]);
        size_t w = stepWidth(src, search);
        // Goes to the end of the match or one character on, whichever is further, so each round
        // makes progress.
        if (search + w > size_t(m[1])) {
            search += w;
        } else if (search + 1 > size_t(m[1])) {
            // At the end of the text the width is 0, and this step takes search past the size to
            // end the loop.
            ++search;
        } else {
            search = size_t(m[1]);
        }
    }
    // Copies what follows the last match, which is the whole text if nothing matched.
    dst += subject.slice(lastEnd, src.size());
    return dst;
}

// An empty result can be a nil list or a list without elements; findAllValue asks for nil,
// splitValue does not.
Value stringList(std::vector<std::string> items, bool nilWhenEmpty) {
    if (items.empty() && nilWhenEmpty) return Value::NilOf(value::types::SliceString);
    std::vector<Value> vals;
    vals.reserve(items.size());
    for (auto& s : items) vals.push_back(Value::String(std::move(s)));
    return Value::MakeList(std::move(vals), value::types::SliceString);
}

Result<Value> findAllValue(const Regex& r, const std::string& original, int64_t n) {
    if (n == 0) return Value::NilOf(value::types::SliceString);
    const Subject subject(original);
    std::vector<std::string> out;
    for (const Match& m : OSTRA_TRY(findAll(r, subject.str(), n)))
        out.push_back(subject.slice(size_t(m[0]), size_t(m[1])));
    return stringList(std::move(out), true);
}

// No match and an empty match both give an empty string, so the caller cannot tell them apart.
Value findValue(const Regex& r, const std::string& original) {
    const Subject subject(original);
    auto m = execute(r, subject.str(), 0);
    return Value::String(m ? subject.slice(size_t((*m)[0]), size_t((*m)[1])) : "");
}

Result<Value> splitValue(const Regex& r, const std::string& pattern, const std::string& original,
                         int64_t n) {
    if (n == 0) return Value::NilOf(value::types::SliceString);
    // An empty text gives one empty piece, except for the empty pattern, which goes through the
    // loop below.
    if (!pattern.empty() && original.empty()) return stringList({""}, false);
    const Subject subject(original);
    const std::string& s = subject.str();
    std::vector<std::string> out;
    size_t beg = 0, end = 0;
    for (const Match& m : OSTRA_TRY(findAll(r, s, n))) {
        // With a positive n the last piece is the unsplit rest. Splitting "a,b,c" at commas with n
        // = 2 takes "a", stops here at the second match, and the tail below adds "b,c".
        if (n > 0 && int64_t(out.size()) == n - 1) break;
        end = size_t(m[0]);
        // An empty match at the very start would add an empty piece. The empty pattern on "abc"
        // therefore gives "a", "b", "c".
        if (m[1] != 0) out.push_back(subject.slice(beg, end));
        beg = size_t(m[1]);
    }
    // The rest is left out only if the last match used began at the end of the text. "a," split at
    // the comma still gets its empty last piece, since that match began at 1.
    if (end != s.size()) out.push_back(subject.slice(beg, s.size()));
    return stringList(std::move(out), false);
}

std::string quoteMeta(const std::string& s) {
    static constexpr std::string_view special = "\\.+*?()|[]{}^$";
    std::string out;
    // Room for the worst case, where each character needs a backslash.
    out.reserve(s.size() * 2);
    for (char c : s) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Registers the functions in pairs: the must variants return the error from compile, and the plain
// ones, apart from regexMatch, report it through mustCompile. Arguments come as pattern, then
// text, then the count or the replacement.
void registerRegex(FuncTable& table) {
    using value::types::Int;
    using value::types::String;
    using Args = std::span<const Value>;
    const std::vector<const value::Type*> two = {String, String};
    const std::vector<const value::Type*> withN = {String, String, Int};
    const std::vector<const value::Type*> three = {String, String, String};

    Define(table, "regexMatch", two, [](Args a) -> Result<Value> {
        auto r = compile(a[0].AsString());
        // A pattern that does not compile gives false, not an error. The temporary Subject lives
        // until the end of the full expression, long enough for execute to read its text.
        return Value::Bool(r && execute(*r, Subject(a[1].AsString()).str(), 0).has_value());
    });
    Define(table, "mustRegexMatch", two, {.returnsError = true}, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(compile(a[0].AsString()));
        return Value::Bool(execute(r, Subject(a[1].AsString()).str(), 0).has_value());
    });
    Define(table, "regexFindAll", withN, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(mustCompile(a[0].AsString()));
        return findAllValue(r, a[1].AsString(), a[2].AsInt());
    });
    Define(table, "mustRegexFindAll", withN, {.returnsError = true}, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(compile(a[0].AsString()));
        return findAllValue(r, a[1].AsString(), a[2].AsInt());
    });
    Define(table, "regexFind", two, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(mustCompile(a[0].AsString()));
        return findValue(r, a[1].AsString());
    });
    Define(table, "mustRegexFind", two, {.returnsError = true}, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(compile(a[0].AsString()));
        return findValue(r, a[1].AsString());
    });
    for (bool literal : {false, true}) {
        for (bool must : {false, true}) {
            // The shared part of the name without its first letter, as that is "r" or follows
            // "must" as "R". The two loops register four functions.
            std::string name = literal ? "egexReplaceAllLiteral" : "egexReplaceAll";
            name = must ? "mustR" + name : "r" + name;
            Define(table, name, three, {.returnsError = must},
                   [literal, must](Args a) -> Result<Value> {
                       // The literal variants insert the replacement as it is; the others pass it
                       // through expand.
                       Regex r = must ? OSTRA_TRY(compile(a[0].AsString()))
                                      : OSTRA_TRY(mustCompile(a[0].AsString()));
                       return Value::String(
                           OSTRA_TRY(replaceAll(r, a[1].AsString(), a[2].AsString(), literal)));
                   });
        }
    }
    Define(table, "regexSplit", withN, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(mustCompile(a[0].AsString()));
        // The pattern text goes along because splitValue treats an empty pattern differently when
        // the text is empty.
        return splitValue(r, a[0].AsString(), a[1].AsString(), a[2].AsInt());
    });
    Define(table, "mustRegexSplit", withN, {.returnsError = true}, [](Args a) -> Result<Value> {
        Regex r = OSTRA_TRY(compile(a[0].AsString()));
        return splitValue(r, a[0].AsString(), a[1].AsString(), a[2].AsInt());
    });
    Define(table, "regexQuoteMeta", {String},
           [](Args a) -> Result<Value> { return Value::String(quoteMeta(a[0].AsString())); });
}

}  // namespace ostra::tmpl::funcs
