// Word-level text functions: case conversion between styles, initials, abbreviation, wrapping.
#include <string>
#include <string_view>

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/text.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

Value str(std::string s) { return Value::String(std::move(s)); }

// Decodes the text into one char32_t per rune so that callers can edit runes in place; utf8()
// turns the result back into bytes. The loop ends only if DecodeRune reports a non-zero width for
// any non-empty view.
std::u32string runes(std::string_view s) {
    std::u32string out;
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        out += d.rune;
        s.remove_prefix(d.width);
    }
    return out;
}

std::string utf8(const std::u32string& rs) {
    std::string out;
    for (char32_t r : rs) strconv::AppendRune(out, r);
    return out;
}

// Appends a single byte the way the word utilities do: as the rune of that value.
void appendByteRune(std::string& out, unsigned char c) { strconv::AppendRune(out, c); }

// Lower-cases the first rune after each stretch of whitespace and leaves the others alone: "HELLO
// World" gives "hELLO world". Only whitespace opens a word, so "Foo-Bar" gives "foo-Bar".
std::string uncapitalize(std::string_view s) {
    if (s.empty()) return std::string();
    std::u32string buf = runes(s);
    bool next = true;
    for (char32_t& r : buf) {
        if (strconv::IsSpace(r)) {
            next = true;
        } else if (next) {
            r = text::toLower(r);
            next = false;
        }
    }
    return utf8(buf);
}

// Upper and title case become lower case. Lower case becomes title case at the start of a word and
// upper case elsewhere, which differs only for letters with a separate title form. "Hello wORLD"
// gives "hELLO World".
std::string swapCase(std::string_view s) {
    if (s.empty()) return std::string();
    std::u32string buf = runes(s);
    bool whitespace = true;
    for (char32_t& r : buf) {
        if (strconv::IsUpper(r) || strconv::IsTitle(r)) {
            r = text::toLower(r);
            whitespace = false;
        } else if (strconv::IsLower(r)) {
            r = whitespace ? text::toTitle(r) : text::toUpper(r);
            whitespace = false;
        } else {
            // A digit or punctuation mark clears the flag, so the "a" in "1a" counts as being
            // inside a word and takes toUpper.
            whitespace = strconv::IsSpace(r);
        }
    }
    return utf8(buf);
}

// Byte-wise, as the word utilities work: every byte stands for the rune of its value.
std::string initials(std::string_view s) {
    std::string out;
    bool gap = true;
    for (unsigned char c : s) {
        if (strconv::IsSpace(c)) {
            gap = true;
        } else if (gap) {
            appendByteRune(out, c);
            gap = false;
        }
    }
    return out;
}

std::string deleteWhiteSpace(std::string_view s) {
    std::string out;
    size_t kept = 0;
    for (unsigned char c : s) {
        if (!strconv::IsSpace(c)) {
            appendByteRune(out, c);
            ++kept;
        }
    }
    // With nothing removed, the input comes back byte for byte. Returning out instead would change
    // any text with bytes of 0x80 and up, since appendByteRune writes each of those as a two-byte
    // rune.
    return kept == s.size() ? std::string(s) : out;
}

// Shortens s to maxWidth bytes, dots included, while trying to show the text from offset on.
// Widths and offsets count bytes, not runes. Empty text returns before the width check, so it
// succeeds with any width, and text that already fits comes back whole.
Result<std::string> abbreviateFull(std::string_view s, int64_t offset, int64_t maxWidth) {
    if (s.empty()) return std::string();
    if (maxWidth < 4) return fail("stringutils illegal argument: Minimum abbreviation width is 4");
    int64_t len = static_cast<int64_t>(s.size());
    if (len <= maxWidth) return std::string(s);
    if (offset > len) offset = len;
    // Pulls the offset back when too little text follows it to fill the width. With 10 bytes,
    // offset 8 and maxWidth 7, only 2 bytes remain where 4 are wanted, so offset becomes 6 and
    // "0123456789" ends up as "...6789".
    if (len - offset < maxWidth - 3) offset = len - (maxWidth - 3);
    // Up to four skipped bytes are not worth a leading "...", so the text is shown from its start
    // and cut on the right only. Negative offsets land here too.
    if (offset <= 4) return std::string(s.substr(0, static_cast<size_t>(maxWidth - 3))) + "...";
    if (maxWidth < 7) {
        return fail("stringutils illegal argument: Minimum abbreviation width with offset is 7");
    }
    // Text is left over on both sides. The tail is shortened by a second call with offset 0 and
    // three bytes less for the leading dots. For "abcdefghijklmno", offset 5 and maxWidth 10, the
    // inner call turns "fghijklmno" into "fghi..." and the result is "...fghi...". The inner width
    // is at least 4 here, so its width check passes.
    if (offset + maxWidth - 3 < len) {
        auto inner = abbreviateFull(s.substr(static_cast<size_t>(offset)), 0, maxWidth - 3);
        return "..." + (inner ? *inner : std::string());
    }
    return "..." + std::string(s.substr(static_cast<size_t>(len - (maxWidth - 3))));
}

// Breaks s into lines of at most width bytes, replacing the space at each break with newline. An
// empty newline means "\n" and a width below 1 counts as 1. A word longer than the width is cut
// when wrapLongWords is set and otherwise keeps a line to itself.
Result<std::string> wrapCustom(std::string_view s, int64_t width, std::string_view newline,
                               bool wrapLongWords) {
    if (s.empty()) return std::string();
    if (newline.empty()) newline = "\n";
    if (width < 1) width = 1;
    size_t w = static_cast<size_t>(width);
    size_t len = s.size();
    size_t offset = 0;
    std::string out;
    // More than w bytes remain on every pass, so each branch moves offset to at most len and the
    // unsigned subtraction cannot wrap around.
    while (len - offset > w) {
        // Tested on each pass because newline is caller text added after every line, so the output
        // can grow far beyond the input.
        OSTRA_CHECK(checkBytes(out.size()));
        if (s[offset] == ' ') {
            ++offset;
            continue;
        }
        // The window is one byte wider than the line, so a word that ends exactly at the width
        // still fits. With "The quick brown fox" and width 10, the last space in "The quick b" is
        // at 9, giving "The quick", and "brown fox" is left as the tail. A leading space was
        // skipped above, so space is at least 1 and no empty line is written.
        size_t space = s.substr(offset, w + 1).rfind(' ');
        if (space != std::string_view::npos) {
            out += s.substr(offset, space);
            out += newline;
            offset += space + 1;
        } else if (wrapLongWords) {
            out += s.substr(offset, w);
            out += newline;
            offset += w;
        } else {
            size_t next = s.find(' ', offset + w);
            if (next == std::string_view::npos) {
                out += s.substr(offset);
                offset = len;
            } else {
                out += s.substr(offset, next - offset);
                out += newline;
                offset = next + 1;
            }
        }
    }
    out += s.substr(offset);
    return out;
}

bool isConnector(char32_t r) { return r == '-' || r == '_' || strconv::IsSpace(r); }

// A letter outside the common CJK blocks.
bool isAlphabet(char32_t r) {
    if (!strconv::IsLetter(r)) return false;
    // Every excluded range starts at 0x3400 or later, so letters below it need no range checks.
    if (r < 0x3400) return true;
    if (r >= 0x4E00 && r <= 0x9FCC) return false;
    if (r >= 0x3400 && r <= 0x4D85) return false;
    if (r >= 0x20000 && r <= 0x2B81D) return false;
    return true;
}

// Joins words by dropping one connector before each and upper-casing the rune after it; other
// runes are lower-cased, so "some_WORDS" gives "SomeWords". Leading connectors are kept, and of a
// run of connectors between words all but one stay: "a__b" gives "A_B".
std::string camelCase(std::string_view s) {
    if (s.empty()) return std::string();
    std::string out;
    char32_t r0 = 0, r1 = 0;
    size_t size = 0;
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        r0 = d.rune;
        size = d.width;
        s.remove_prefix(size);
        if (!isConnector(r0)) {
            // Held in r0 and not appended yet: the main loop writes each rune one step after
            // reading it, when it knows what follows.
            r0 = text::toUpper(r0);
            break;
        }
        strconv::AppendRune(out, r0);
    }
    if (s.empty()) {
        if (size != 0) strconv::AppendRune(out, r0);
        return out;
    }
    while (!s.empty()) {
        r1 = r0;
        strconv::Rune d = strconv::DecodeRune(s);
        r0 = d.rune;
        s.remove_prefix(d.width);
        if (isConnector(r0) && isConnector(r1)) {
            strconv::AppendRune(out, r1);
            continue;
        }
        // The pending connector r1 is dropped here by not being appended; its only effect is the
        // capital that follows.
        if (isConnector(r1)) {
            r0 = text::toUpper(r0);
        } else {
            r0 = text::toLower(r0);
            strconv::AppendRune(out, r1);
        }
    }
    strconv::AppendRune(out, r0);
    return out;
}

// Classes of word that nextWord cuts. Invalid also marks the end of the text, because nextWord
// returns it for empty input.
enum class Word { Invalid, Number, Upper, Alphabet, Connector, Punct, Other };

struct NextRune {
    char32_t rune;
    size_t size;  // includes the invalid bytes skipped before it
};

// The next valid rune; when only invalid bytes remain, prev over all of them.
NextRune nextValidRune(std::string_view s, char32_t prev) {
    size_t size = 0;
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        size += d.width;
        if (d.rune != strconv::kRuneError) return {d.rune, size};
        s.remove_prefix(d.width);
    }
    // Repeating the previous rune makes a run's predicate hold once more, so trailing invalid
    // bytes join the current word instead of forming one of their own.
    return {prev, size};
}

// Both views point into the string given to nextWord, which must outlive them. Together they cover
// that string without a gap.
struct Split {
    Word type = Word::Invalid;
    std::string_view word, rest;
};

// Cuts one word off the front of s, choosing its class by the first valid rune. Throughout, offset
// is the length of the word so far and rest is what follows it, so the two must move together.
Split nextWord(std::string_view s) {
    Split out;
    if (s.empty()) return out;
    size_t offset = 0;
    std::string_view rest = s;
    NextRune n = nextValidRune(rest, strconv::kRuneError);
    offset += n.size;
    char32_t r = n.rune;
    if (r == strconv::kRuneError) {
        return {Word::Invalid, s.substr(0, offset), s.substr(offset)};
    }
    // Takes the first rune, then extends the word while pred holds. The rune that stops the run
    // stays in rest for the next call.
    auto run = [&](auto pred) {
        rest.remove_prefix(n.size);
        while (!rest.empty()) {
            n = nextValidRune(rest, r);
            r = n.rune;
            if (!pred(r)) break;
            offset += n.size;
            rest.remove_prefix(n.size);
        }
    };
    // Tested before IsPunct because '-' and '_' are punctuation as well, yet must act as
    // separators.
    if (isConnector(r)) {
        out.type = Word::Connector;
        run(isConnector);
    } else if (strconv::IsPunct(r)) {
        out.type = Word::Punct;
        run(strconv::IsPunct);
    } else if (strconv::IsUpper(r)) {
        out.type = Word::Upper;
        rest.remove_prefix(n.size);
        if (!rest.empty()) {
            n = nextValidRune(rest, r);
            r = n.rune;
            if (strconv::IsUpper(r)) {
                // Size of the latest capital with any invalid bytes skipped before it, so that the
                // step back below returns all of it to rest.
                size_t prevSize = n.size;
                offset += n.size;
                rest.remove_prefix(n.size);
                while (!rest.empty()) {
                    n = nextValidRune(rest, r);
                    r = n.rune;
                    if (!strconv::IsUpper(r)) break;
                    prevSize = n.size;
                    offset += n.size;
                    rest.remove_prefix(n.size);
                }
                // "HTTPServer": the last capital starts the next word.
                if (!rest.empty() && isAlphabet(r)) {
                    offset -= prevSize;
                    rest = s.substr(offset);
                }
            } else if (isAlphabet(r)) {
                offset += n.size;
                rest.remove_prefix(n.size);
                while (!rest.empty()) {
                    n = nextValidRune(rest, r);
                    r = n.rune;
                    if (!isAlphabet(r) || strconv::IsUpper(r)) break;
                    offset += n.size;
                    rest.remove_prefix(n.size);
                }
            }
        }
    } else if (isAlphabet(r)) {
        out.type = Word::Alphabet;
        // Stops at a capital, which is what splits "fooBar" into "foo" and "Bar".
        run([](char32_t c) { return isAlphabet(c) && !strconv::IsUpper(c); });
    } else if (strconv::IsNumber(r)) {
        out.type = Word::Number;
        run(strconv::IsNumber);
    } else {
        out.type = Word::Other;
        rest.remove_prefix(n.size);
        while (!rest.empty()) {
            n = nextValidRune(rest, r);
            r = n.rune;
            if (n.size == 0 || isConnector(r) || isAlphabet(r) || strconv::IsNumber(r) ||
                strconv::IsPunct(r)) {
                break;
            }
            offset += n.size;
            rest.remove_prefix(n.size);
        }
    }
    out.word = s.substr(0, offset);
    out.rest = rest;
    return out;
}

// Only Upper and Connector words need rewriting; the rest hold no capitals and are copied as
// bytes. Each connector rune is replaced singly, so two spaces become two connectors.
void lowerWord(std::string& out, Word type, std::string_view s, char32_t connector) {
    if (type != Word::Upper && type != Word::Connector) {
        out += s;
        return;
    }
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        s.remove_prefix(d.width);
        if (isConnector(d.rune)) {
            strconv::AppendRune(out, connector);
        } else if (strconv::IsUpper(d.rune)) {
            strconv::AppendRune(out, text::toLower(d.rune));
        } else {
            strconv::AppendRune(out, d.rune);
        }
    }
}

// Writes each word in lower case and puts a connector between neighbours, unless punctuation or a
// connector from the input already parts them. "HTTPServer" gives "http_server", "a.b" stays as it
// is. Every pass writes w, then advances, since the separator depends on the class of the word
// that follows.
std::string camelToLower(std::string_view s, char32_t connector) {
    if (s.empty()) return std::string();
    std::string out;
    Split w = nextWord(s);
    auto advance = [&] { w = nextWord(w.rest); };
    while (!w.rest.empty()) {
        if (w.type != Word::Connector) lowerWord(out, w.type, w.word, connector);
        Word prev = w.type;
        std::string_view last = w.word;
        advance();
        switch (prev) {
            case Word::Number:
                // Small letters and further digits stay attached to a leading number: "1abcDef"
                // gives "1abc_def".
                while (w.type == Word::Alphabet || w.type == Word::Number) {
                    lowerWord(out, w.type, w.word, connector);
                    advance();
                }
                if (w.type != Word::Invalid && w.type != Word::Punct && w.type != Word::Connector) {
                    strconv::AppendRune(out, connector);
                }
                break;
            case Word::Connector: lowerWord(out, prev, last, connector); break;
            case Word::Punct: break;
            default: {
                if (w.type != Word::Number) {
                    if (w.type != Word::Connector && w.type != Word::Punct) {
                        strconv::AppendRune(out, connector);
                    }
                    break;
                }
                // A number that ends the text stays attached to the word before it, "abc123", and
                // is written after the loop.
                if (w.rest.empty()) break;
                std::string_view number = w.word;
                advance();
                // What follows the number decides where it belongs. Before anything but small
                // letters it joins the word on its left, so "abc123Def" gives "abc123_def"; before
                // small letters it joins them, so "abc123def" gives "abc_123def".
                if (w.type != Word::Alphabet) {
                    lowerWord(out, Word::Number, number, connector);
                    if (w.type != Word::Connector && w.type != Word::Punct) {
                        strconv::AppendRune(out, connector);
                    }
                    break;
                }
                strconv::AppendRune(out, connector);
                lowerWord(out, Word::Number, number, connector);
                while (w.type == Word::Alphabet || w.type == Word::Number) {
                    lowerWord(out, w.type, w.word, connector);
                    advance();
                }
                if (w.type != Word::Invalid && w.type != Word::Connector && w.type != Word::Punct) {
                    strconv::AppendRune(out, connector);
                }
            }
        }
    }
    // The loop stops with the last word still unwritten. If the text was used up inside the loop,
    // w is an empty Invalid word and this adds nothing.
    lowerWord(out, w.type, w.word, connector);
    return out;
}

}  // namespace

void registerCasing(FuncTable& t) {
    const auto* S = types::String;
    const auto* I = types::Int;
    Define(t, "untitle", {S},
           [](Args a) -> Result<Value> { return str(uncapitalize(a[0].AsString())); });
    Define(t, "swapcase", {S},
           [](Args a) -> Result<Value> { return str(swapCase(a[0].AsString())); });
    Define(t, "initials", {S},
           [](Args a) -> Result<Value> { return str(initials(a[0].AsString())); });
    Define(t, "nospace", {S},
           [](Args a) -> Result<Value> { return str(deleteWhiteSpace(a[0].AsString())); });
    Define(t, "snakecase", {S},
           [](Args a) -> Result<Value> { return str(camelToLower(a[0].AsString(), '_')); });
    Define(t, "kebabcase", {S},
           [](Args a) -> Result<Value> { return str(camelToLower(a[0].AsString(), '-')); });
    Define(t, "camelcase", {S},
           [](Args a) -> Result<Value> { return str(camelCase(a[0].AsString())); });
    Define(t, "abbrev", {I, S}, [](Args a) -> Result<Value> {
        const std::string& s = a[1].AsString();
        // Widths that abbreviateFull would refuse return the text unchanged, so a template gets no
        // error for them. abbrevboth does the same, with a minimum of 7 once a left offset is
        // given.
        if (a[0].AsInt() < 4) return a[1];
        auto r = abbreviateFull(s, 0, a[0].AsInt());
        return str(r ? *r : std::string());
    });
    Define(t, "abbrevboth", {I, I, S}, [](Args a) -> Result<Value> {
        int64_t left = a[0].AsInt(), right = a[1].AsInt();
        if (right < 4 || (left > 0 && right < 7)) return a[2];
        auto r = abbreviateFull(a[2].AsString(), left, right);
        return str(r ? *r : std::string());
    });
    Define(t, "wrap", {I, S}, [](Args a) -> Result<Value> {
        // The empty newline selects "\n", and long words are left whole; wrapWith takes the
        // caller's newline and cuts them.
        return str(OSTRA_TRY(wrapCustom(a[1].AsString(), a[0].AsInt(), "", false)));
    });
    Define(t, "wrapWith", {I, S, S}, [](Args a) -> Result<Value> {
        return str(OSTRA_TRY(wrapCustom(a[2].AsString(), a[0].AsInt(), a[1].AsString(), true)));
    });
}

}  // namespace ostra::tmpl::funcs
