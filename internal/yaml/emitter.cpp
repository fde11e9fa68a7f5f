/*
 * Turns single values and empty collections into YAML text, close to the Go library's writer.
 * AnalyzeScalar reports which styles can carry a text; Scalar takes that report, moves from the
 * requested style to a stricter one where needed, and calls the matching writer. The writers
 * append to out_ and share the position state: column_, whitespace_ (a separator already stands
 * before the next token) and indention_ (the line so far holds just indentation). Scalar raises
 * the indentation before it calls a writer and restores it afterwards, and the multi-line writers
 * and block hints depend on that.
 */
#include "internal/yaml/emitter.hpp"

#include <algorithm>
#include <array>

namespace ostra::yaml::detail {
namespace {

constexpr int kBestIndent = 4;

// Byte at i, or 0 past the end (the C emitter reads a terminating NUL there).
unsigned char at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// The length comes from the lead byte. Returning 1 for a stray byte keeps the loops that advance
// by it moving.
size_t width(unsigned char b) {
    if ((b & 0x80) == 0) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;  // not reached for valid UTF-8
}

bool isSpace(std::string_view s, size_t i) { return at(s, i) == ' '; }
bool isBlank(std::string_view s, size_t i) { return at(s, i) == ' ' || at(s, i) == '\t'; }

bool isBreak(std::string_view s, size_t i) {
    // Carriage return, line feed, U+0085, U+2028 and U+2029. A CR LF pair counts as two breaks.
    unsigned char b = at(s, i);
    return b == '\r' || b == '\n' || (b == 0xC2 && at(s, i + 1) == 0x85) ||
           (b == 0xE2 && at(s, i + 1) == 0x80 && (at(s, i + 2) == 0xA8 || at(s, i + 2) == 0xA9));
}

// Printable ASCII without blanks: every kept ciphertext, most keys and many values.
bool isAsciiWord(std::string_view s) {
    // Refuses non-ASCII bytes whether char is signed (they are negative, below the space) or
    // unsigned (above the tilde). An empty text passes.
    for (char c : s)
        if (c <= ' ' || c > '~') return false;
    return true;
}

bool isBlankz(std::string_view s, size_t i) {
    return isBlank(s, i) || isBreak(s, i) || at(s, i) == 0;
}

bool isPrintable(std::string_view s, size_t i) {
    // Judges a character by its first three bytes. Line feed passes; tab, carriage return and
    // other controls, U+007F to U+009F, surrogates, U+FEFF, U+FFFE and U+FFFF do not. Lead bytes
    // from 0xF0 up match nothing here, so characters beyond U+FFFF count as unprintable and end up
    // escaped.
    unsigned char b = at(s, i), b1 = at(s, i + 1), b2 = at(s, i + 2);
    return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) ||
           (b > 0xC2 && b < 0xED) || (b == 0xED && b1 < 0xA0) || b == 0xEE ||
           (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) &&
            !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}

// Bytes that change nothing in the analysis wherever they stand, except '-' in front.
constexpr auto kInert = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c : std::string_view("./_-+=()$^~;<\\")) t[c] = true;
    return t;
}();

bool isVisibleAscii(unsigned char c) { return c > 0x20 && c < 0x7F; }

// The Go emitter tests the start of the whole value here, not position i.
bool isBom(std::string_view s) { return at(s, 0) == 0xEF && at(s, 1) == 0xBB && at(s, 2) == 0xBF; }

}  // namespace

// Collects facts about the text in one scan and turns them into permissions at the end. Flow rules
// are stricter than block rules: "a,b" may be plain in a block but not between brackets. Double
// quotes get no flag, as they are the fallback when the other styles are refused.
ScalarInfo AnalyzeScalar(std::string_view value) {
    ScalarInfo info;
    if (value.empty()) {
        info.blockPlainAllowed = true;
        info.singleQuotedAllowed = true;
        return info;
    }
    if (isAsciiWord(value)) {
        // Such a text has no space, break, tab or special character: only indicators count,
        // as the loop below finds them.
        char c = value[0];
        bool alone = value.size() == 1;
        // Plain fails where a reader would see structure: "a:" looks like a key, a lone ?, : or -
        // like an indicator, and --- like a document marker. "a:b" passes, as no blank follows the
        // colon. A # inside a word needs no test, since it opens a comment just after whitespace.
        bool block = IsLeadingIndicator(c) || (alone && (c == '?' || c == ':' || c == '-')) ||
                     value.back() == ':' || value.starts_with("---") || value.starts_with("...");
        bool flow = block || c == '?' || c == ':' ||
                    value.find_first_of(",?[]{}:", 1) != std::string_view::npos;
        info.flowPlainAllowed = !flow;
        info.blockPlainAllowed = !block;
        info.singleQuotedAllowed = true;
        info.blockAllowed = true;
        return info;
    }
    bool blockIndicators = false, flowIndicators = false, lineBreaks = false,
         specialCharacters = false, tabCharacters = false, leadingSpace = false,
         leadingBreak = false, trailingSpace = false, trailingBreak = false, breakSpace = false,
         spaceBreak = false, precededByWhitespace = true, followedByWhitespace = false,
         previousSpace = false, previousBreak = false;

    if (value.size() >= 3 && (value.starts_with("---") || value.starts_with("..."))) {
        blockIndicators = true;
        flowIndicators = true;
    } else if (value[0] != '-' && std::all_of(value.begin(), value.end(), [](char c) {
                   return kInert[static_cast<unsigned char>(c)];
               })) {
        // Most texts (names, addresses, versions): every style fits, nothing more to learn.
        info.flowPlainAllowed = info.blockPlainAllowed = info.singleQuotedAllowed =
            info.blockAllowed = true;
        return info;
    }
    for (size_t i = 0, w = 0; i < value.size(); i += w) {
        unsigned char c = at(value, i);
        w = width(c);
        // The end of the text counts as whitespace, so a final colon is treated like the one in
        // "a: b".
        followedByWhitespace = i + w >= value.size() || isBlank(value, i + w);
        if (i == 0) {
            switch (c) {
                case '?':
                case ':':
                    flowIndicators = true;
                    if (followedByWhitespace) blockIndicators = true;
                    break;
                case '-':
                    if (followedByWhitespace) {
                        flowIndicators = true;
                        blockIndicators = true;
                    }
                    break;
                default:
                    if (IsLeadingIndicator(static_cast<char>(c))) {
                        flowIndicators = true;
                        blockIndicators = true;
                    }
                    break;
            }
        } else {
            switch (c) {
                case ',':
                case '?':
                case '[':
                case ']':
                case '{':
                case '}': flowIndicators = true; break;
                case ':':
                    flowIndicators = true;
                    if (followedByWhitespace) blockIndicators = true;
                    break;
                case '#':
                    // "x #y" would lose its tail as a comment, while "x#y" reads back whole.
                    if (precededByWhitespace) {
                        flowIndicators = true;
                        blockIndicators = true;
                    }
                    break;
                default: break;
            }
        }
        // The tab is tested apart because isPrintable refuses it too: a tab still allows a literal
        // block, a special character leaves just double quotes.
        if (c == '\t') {
            tabCharacters = true;
        } else if (!isPrintable(value, i)) {
            specialCharacters = true;
        }
        // The order of blanks and breaks matters: "a\n b" sets breakSpace and "a \nb" sets
        // spaceBreak. The previous flags are updated last in a branch, after they have been read.
        if (isSpace(value, i)) {
            if (i == 0) leadingSpace = true;
            if (i + w == value.size()) trailingSpace = true;
            if (previousBreak) breakSpace = true;
            previousSpace = true;
            previousBreak = false;
        } else if (isBreak(value, i)) {
            lineBreaks = true;
            if (i == 0) leadingBreak = true;
            if (i + w == value.size()) trailingBreak = true;
            if (previousSpace) spaceBreak = true;
            previousSpace = false;
            previousBreak = true;
        } else {
            previousSpace = false;
            previousBreak = false;
        }
        precededByWhitespace = isBlankz(value, i);
    }
    info.multiline = lineBreaks;
    info.flowPlainAllowed = true;
    info.blockPlainAllowed = true;
    info.singleQuotedAllowed = true;
    info.blockAllowed = true;
    // A reader trims blanks and breaks around plain text, so they would be lost.
    if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) {
        info.flowPlainAllowed = false;
        info.blockPlainAllowed = false;
    }
    if (trailingSpace) info.blockAllowed = false;
    // Folding drops the blanks that open a continuation line, so single quotes would lose them
    // too; a literal block keeps them.
    if (breakSpace) {
        info.flowPlainAllowed = false;
        info.blockPlainAllowed = false;
        info.singleQuotedAllowed = false;
    }
    if (spaceBreak || tabCharacters || specialCharacters) {
        info.flowPlainAllowed = false;
        info.blockPlainAllowed = false;
        info.singleQuotedAllowed = false;
    }
    if (spaceBreak || specialCharacters) info.blockAllowed = false;
    // Text with breaks may still be single-quoted, through the doubled breaks of writeUnfolded, or
    // literal.
    if (lineBreaks) {
        info.flowPlainAllowed = false;
        info.blockPlainAllowed = false;
    }
    if (flowIndicators) info.flowPlainAllowed = false;
    if (blockIndicators) info.blockPlainAllowed = false;
    return info;
}

void Emitter::write(std::string_view s, size_t& i) {
    // i must lie inside s. One whole character is copied and i moves past it; column_ grows by one
    // whatever the character's byte count.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        out_ += s[i++];
        ++column_;
        return;
    }
    size_t w = width(at(s, i));
    if (i + w > s.size()) w = s.size() - i;
    out_.append(s.substr(i, w));
    ++column_;
    i += w;
}

void Emitter::writeBreak(std::string_view s, size_t& i) {
    if (s[i] == '\n') {
        putBreak();
        ++i;
        return;
    }
    // Other breaks keep their own bytes. The position state is set by hand afterwards, since write
    // counted the break as a column.
    write(s, i);
    column_ = 0;
    indention_ = true;
}

void Emitter::writeIndent() {
    int indent = indent_ < 0 ? 0 : indent_;
    // Starts a new line unless the current one holds just indentation and has not passed the
    // target column, so calling this right after a break adds no empty line.
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) putBreak();
    while (column_ < indent) put(' ');
    whitespace_ = true;
}

void Emitter::writeIndicator(std::string_view indicator, bool needWhitespace, bool isWhitespace,
                             bool isIndention) {
    // A space is put only if no separator stands there yet, which avoids a double one after an
    // indicator that counts as whitespace.
    if (needWhitespace && !whitespace_) put(' ');
    for (size_t i = 0; i < indicator.size();) write(indicator, i);
    whitespace_ = isWhitespace;
    // The flag can be cleared here but not set: it survives just for indicators that count as part
    // of the indentation.
    indention_ = indention_ && isIndention;
}

void Emitter::increaseIndent(bool flow, Parent parent) {
    // Saved for popIndent, so the calls must come in pairs. writeBlockHints also reads this entry
    // as the indentation of the enclosing collection.
    indents_.push_back(indent_);
    if (indent_ < 0) {
        // At the root a block collection starts at column 0, while a scalar, which passes flow as
        // true, gets 4 for its content.
        indent_ = flow ? kBestIndent : 0;
    } else if (parent == Parent::SequenceItem) {
        // The first level inside a sequence item only skips the "- " indicator.
        indent_ += 2;
    } else {
        // Moves to the next multiple of 4: 0 gives 4, 2 (inside a sequence item) also gives 4, and
        // 4 gives 8.
        indent_ = kBestIndent * ((indent_ + kBestIndent) / kBestIndent);
    }
}

// The opening bracket counts as whitespace and the closing one asks for none, so the pair prints
// with nothing between.
void Emitter::emptyCollection(char open, char close, Parent parent) {
    char o[1] = {open}, c[1] = {close};
    writeIndicator(std::string_view(o, 1), true, true, false);
    increaseIndent(true, parent);
    ++flowLevel_;
    --flowLevel_;
    popIndent();
    if (column_ == 0) writeIndent();
    writeIndicator(std::string_view(c, 1), false, false, false);
}

void Emitter::Scalar(std::string_view value, std::string_view tag, Style style,
                     const ScalarInfo& info, Parent parent, bool simpleKey) {
    // info must come from AnalyzeScalar for this same value. The tests form a chain, so their
    // order matters: refused plain text becomes single-quoted, and a later test may push it on to
    // double quotes. In a block "a: b" ends up single-quoted, a text with a tab double-quoted. A
    // key with a break goes straight to double quotes, which keep it on one line.
    if (simpleKey && info.multiline) style = Style::DoubleQuoted;
    if (style == Style::Plain) {
        if ((flowLevel_ > 0 && !info.flowPlainAllowed) ||
            (flowLevel_ == 0 && !info.blockPlainAllowed)) {
            style = Style::SingleQuoted;
        }
        // Empty plain text prints nothing, which would leave no visible key or flow item; quoting
        // makes it ''.
        if (value.empty() && (flowLevel_ > 0 || simpleKey)) style = Style::SingleQuoted;
    }
    if (style == Style::SingleQuoted && !info.singleQuotedAllowed) style = Style::DoubleQuoted;
    if (style == Style::Literal && (!info.blockAllowed || flowLevel_ > 0 || simpleKey))
        style = Style::DoubleQuoted;

    if (!tag.empty()) {
        // Tags of the core schema print with the "!!" handle.
        if (!whitespace_) put(' ');
        out_ += "!!";
        column_ += 2;
        // The tag must begin with the two characters just written: "!!binary" leaves "binary".
        // substr throws for a tag shorter than two.
        std::string_view suffix = tag.substr(2);
        out_.append(suffix);
        column_ += static_cast<int>(suffix.size());
        // A tag is not a separator, so clearing this makes the value's writer put a space after
        // it.
        whitespace_ = false;
        indention_ = false;
    }
    // Sets the column for continuation lines and literal content: 2 for an item of a sequence at
    // column 0, 4 for a value of a mapping there.
    increaseIndent(true, parent);
    switch (style) {
        case Style::Plain: writePlain(value); break;
        case Style::SingleQuoted: writeSingleQuoted(value); break;
        case Style::DoubleQuoted: writeDoubleQuoted(value); break;
        case Style::Literal: writeLiteral(value); break;
    }
    popIndent();
}

// Line folding never applies: the writer's width is unlimited.
void Emitter::writePlain(std::string_view value) {
    if (!value.empty() && !whitespace_) put(' ');
    writeUnfolded(value, '\0');
    if (!value.empty()) whitespace_ = false;
    indention_ = false;
}

void Emitter::writeSingleQuoted(std::string_view value) {
    writeIndicator("'", true, false, false);
    writeUnfolded(value, '\'');
    writeIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
}

// The text of a plain or single-quoted scalar: spaces kept, each line break written out
// (a first \n doubled, as the reader folds single breaks), doubling the quote character.
void Emitter::writeUnfolded(std::string_view value, char quote) {
    // What the loop below does to such a text, at once.
    if (isAsciiWord(value) && (quote == '\0' || value.find(quote) == std::string_view::npos)) {
        out_.append(value);
        column_ += static_cast<int>(value.size());
        if (!value.empty()) indention_ = false;
        return;
    }
    bool breaks = false;
    for (size_t i = 0; i < value.size();) {
        if (isSpace(value, i)) {
            write(value, i);
        } else if (isBreak(value, i)) {
            // One break becomes two and two become three: "a\nb" goes out with an empty line
            // between, and folding gives back one break. breaks marks that the run has had its
            // extra one.
            if (!breaks && value[i] == '\n') putBreak();
            writeBreak(value, i);
            breaks = true;
        } else {
            // Indentation waits until text follows, so empty lines stay empty.
            if (breaks) writeIndent();
            if (quote && value[i] == quote) put(quote);
            write(value, i);
            // The rest of a run of visible ASCII goes out at once, a column per byte.
            size_t end = i;
            while (end < value.size() && isVisibleAscii(value[end]) && value[end] != quote) ++end;
            // The run stops at the quote character so that the next round of the loop can double
            // it, as in 'it''s'.
            out_.append(value, i, end - i);
            column_ += static_cast<int>(end - i);
            i = end;
            indention_ = false;
            breaks = false;
        }
    }
}

void Emitter::writeDoubleQuoted(std::string_view value) {
    static const char hexDigits[] = "0123456789ABCDEF";
    writeIndicator("\"", true, false, false);
    bool bom = isBom(value);
    for (size_t i = 0; i < value.size();) {
        unsigned char octet = at(value, i);
        // A line feed passes isPrintable, so breaks are tested apart; escaping them keeps the text
        // on one line and out of reach of folding. When bom is set every character is escaped,
        // even a letter: a becomes \x61.
        if (!isPrintable(value, i) || bom || isBreak(value, i) || octet == '"' || octet == '\\') {
            size_t w = 1;
            char32_t v = 0;
            if ((octet & 0x80) == 0) {
                w = 1;
                v = octet & 0x7F;
            } else if ((octet & 0xE0) == 0xC0) {
                w = 2;
                v = octet & 0x1F;
            } else if ((octet & 0xF0) == 0xE0) {
                w = 3;
                v = octet & 0x0F;
            } else if ((octet & 0xF8) == 0xF0) {
                w = 4;
                v = octet & 0x07;
            }
            // Adds six bits per continuation byte. For F0 9F 98 80 v goes from 0 to 0x1F, 0x7D8
            // and 0x1F600.
            for (size_t k = 1; k < w; ++k) v = (v << 6) + (at(value, i + k) & 0x3F);
            i += w;
            put('\\');
            switch (v) {
                case 0x00: put('0'); break;
                case 0x07: put('a'); break;
                case 0x08: put('b'); break;
                case 0x09: put('t'); break;
                case 0x0A: put('n'); break;
                case 0x0B: put('v'); break;
                case 0x0C: put('f'); break;
                case 0x0D: put('r'); break;
                case 0x1B: put('e'); break;
                case 0x22: put('"'); break;
                case 0x5C: put('\\'); break;
                case 0x85: put('N'); break;
                case 0xA0: put('_'); break;
                case 0x2028: put('L'); break;
                case 0x2029: put('P'); break;
                default: {
                    int digits;
                    if (v <= 0xFF) {
                        put('x');
                        digits = 2;
                    } else if (v <= 0xFFFF) {
                        put('u');
                        digits = 4;
                    } else {
                        put('U');
                        digits = 8;
                    }
                    for (int k = (digits - 1) * 4; k >= 0; k -= 4) put(hexDigits[(v >> k) & 0x0F]);
                }
            }
        } else {
            write(value, i);
        }
    }
    writeIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
}

void Emitter::writeBlockHints(std::string_view value) {
    // A first line starting with a tab needs the indicator too: readers detecting the
    // indentation stop at the tab and fail (the Go writer leaves it out there).
    if (isSpace(value, 0) || isBreak(value, 0) || at(value, 0) == '\t') {
        // Readers take the indicator relative to the enclosing collection's indentation. The Go
        // writer always prints 4, which inside sequences (content two columns in) gives text
        // that does not read back; print the distance actually used.
        int parent = indents_.back();
        // An item of a sequence at column 0 gives 2 - 0 = 2, a value of a mapping there 4 - 0 = 4.
        // At the root the parent is negative and the indentation itself is used. increaseIndent
        // adds between 1 and 4, so one digit is enough.
        int hintValue = parent >= 0 ? indent_ - parent : indent_;
        char hint[1] = {static_cast<char>('0' + hintValue)};
        writeIndicator(std::string_view(hint, 1), false, false, false);
    }
    // Tells the reader what to do with final breaks: "a" gets -, "a\n" gets no sign and "a\n\n"
    // gets +. A text that is a single break also gets +, because without content a reader would
    // drop it by default.
    char chomp = 0;
    if (value.empty()) {
        chomp = '-';
    } else {
        // A break may take several bytes, so the start of the last character is found by stepping
        // back over continuation bytes.
        size_t i = value.size() - 1;
        while (i > 0 && (at(value, i) & 0xC0) == 0x80) --i;
        if (!isBreak(value, i)) {
            chomp = '-';
        } else if (i == 0) {
            chomp = '+';
        } else {
            --i;
            while (i > 0 && (at(value, i) & 0xC0) == 0x80) --i;
            if (isBreak(value, i)) chomp = '+';
        }
    }
    if (chomp) {
        char c[1] = {chomp};
        writeIndicator(std::string_view(c, 1), false, false, false);
    }
}

void Emitter::writeLiteral(std::string_view value) {
    // Nothing is escaped in this style, so the text must have passed blockAllowed; Scalar sees to
    // that and keeps literals out of flow collections and keys.
    writeIndicator("|", true, false, false);
    writeBlockHints(value);
    // The header line ends here, before the content. The Go writer leaves this break to the
    // first content line instead, which swallows a leading line break of the text ("\nabc"
    // read back as "abc"); for every other text the output is the same.
    putBreak();
    whitespace_ = true;
    // Starts true so that the first content line is indented as well. Indentation is held back
    // until a character other than a break arrives, which leaves blank lines without trailing
    // spaces.
    bool breaks = true;
    for (size_t i = 0; i < value.size();) {
        if (isBreak(value, i)) {
            writeBreak(value, i);
            breaks = true;
        } else {
            if (breaks) writeIndent();
            write(value, i);
            indention_ = false;
            breaks = false;
        }
    }
}

}  // namespace ostra::yaml::detail
