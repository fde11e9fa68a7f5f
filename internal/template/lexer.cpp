/*
 * Splits template text into items for the parser. Next runs step until items_ holds something;
 * each step runs one state function, which reads from pos_, may queue items and returns the next
 * state. Text outside the delimiters becomes Text items, less the space cut by trim markers, and
 * comments yield nothing. start_ and startLine_ mark where the current item began, pos_ and line_
 * the read position; emit and ignore bring the first pair up to the second.
 */
#include "internal/template/lexer.hpp"

#include <algorithm>

#include "internal/template/text.hpp"

namespace ostra::tmpl {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::string_view kSpaceChars = " \t\r\n";

bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool isAlphaNumeric(char32_t r) { return r == '_' || text::IsLetter(r) || text::IsDigit(r); }

// The space after '-' is required, so "{{-3}}" holds the number -3 while "{{- 3}}" trims.
bool hasLeftTrimMarker(std::string_view s) {
    return s.size() >= 2 && s[0] == '-' && isSpace(static_cast<unsigned char>(s[1]));
}

bool hasRightTrimMarker(std::string_view s) {
    return s.size() >= 2 && isSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

// Counts the space bytes at the end of s; when s is nothing but space, that is its whole size.
size_t rightTrimLength(std::string_view s) {
    size_t end = s.find_last_not_of(kSpaceChars);
    return end == std::string_view::npos ? s.size() : s.size() - end - 1;
}

size_t leftTrimLength(std::string_view s) {
    size_t start = s.find_first_not_of(kSpaceChars);
    return start == std::string_view::npos ? s.size() : start;
}

int countNewlines(std::string_view s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Error stands for "not a keyword". lexIdentifier tests for > ItemType::Keyword, so Error must not
// rank above that.
ItemType keyword(std::string_view word) {
    static constexpr std::pair<std::string_view, ItemType> keys[] = {
        {".", ItemType::Dot},
        {"block", ItemType::Block},
        {"break", ItemType::Break},
        {"continue", ItemType::Continue},
        {"define", ItemType::Define},
        {"else", ItemType::Else},
        {"end", ItemType::End},
        {"if", ItemType::If},
        {"range", ItemType::Range},
        {"nil", ItemType::Nil},
        {"template", ItemType::Template},
        {"with", ItemType::With},
    };
    for (const auto& [k, t] : keys) {
        if (k == word) return t;
    }
    return ItemType::Error;
}

// %#U of a rune, as the lexer's error messages print it.
std::string sharpU(char32_t r) {
    // Sixteen bytes hold any 32-bit value: "U+", up to eight digits and the terminator make 11.
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
    std::string out = buf;
    if (r <= text::kMaxRune && text::IsPrint(r)) {
        out += " '";
        text::AppendRune(out, r);
        out += '\'';
    }
    return out;
}

}  // namespace

std::string Item::Describe() const {
    switch (type) {
        case ItemType::Eof: return "EOF";
        case ItemType::Error: return message;
        default: break;
    }
    std::string out;
    if (type > ItemType::Keyword) {
        out += '<';
        out += val;
        out += '>';
        return out;
    }
    if (text::RuneCount(val) > 10) {
        // %.10q: the first ten runes, quoted.
        size_t i = 0;
        // Adding up the widths of ten runes makes the cut fall between runes. The count above
        // ensures there are that many.
        for (int n = 0; n < 10; ++n) i += text::DecodeRune(val.substr(i)).width;
        text::AppendQuote(out, val.substr(0, i));
        out += "...";
        return out;
    }
    text::AppendQuote(out, val);
    return out;
}

char32_t Lexer::next() {
    if (pos_ >= input_.size()) {
        // The flag turns backup into a no-op, since pos_ did not move here and there is nothing to
        // undo.
        atEOF_ = true;
        return kEof;
    }
    unsigned char c = static_cast<unsigned char>(input_[pos_]);
    char32_t r;
    size_t w;
    if (c < 0x80) {
        r = c;
        w = 1;
    } else {
        text::Rune d = text::DecodeRune(input_.substr(pos_));
        r = d.rune;
        w = d.width;
    }
    pos_ += w;
    if (r == '\n') ++line_;
    return r;
}

char32_t Lexer::peek() {
    char32_t r = next();
    backup();
    return r;
}

// Steps back one rune and takes back its line count. It decodes backwards from pos_ and keeps no
// record of the last next(), so it may run twice in a row, as lexSpace needs after its peek.
void Lexer::backup() {
    if (!atEOF_ && pos_ > 0) {
        text::Rune d = text::DecodeLastRune(input_.substr(0, pos_));
        pos_ -= d.width;
        if (d.rune == '\n') --line_;
    }
}

// Queues the text from start_ to pos_ and starts the next item there. The item gets startLine_, so
// a raw string over several lines reports its first one.
void Lexer::emit(ItemType t) {
    Item item;
    item.type = t;
    item.pos = static_cast<uint32_t>(start_);
    item.val = input_.substr(start_, pos_ - start_);
    item.line = startLine_;
    items_.push_back(std::move(item));
    start_ = pos_;
    startLine_ = line_;
}

// Drops the text from start_ to pos_. It counts the newlines itself, so it suits only text skipped
// by moving pos_ directly; newlines read through next() would count twice.
void Lexer::ignore() {
    line_ += countNewlines(input_.substr(start_, pos_ - start_));
    start_ = pos_;
    startLine_ = line_;
}

bool Lexer::accept(std::string_view valid) {
    char32_t r = next();
    // The range test comes before the cast, so a wider rune can't be cut down to a char that
    // happens to match.
    if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    backup();
    return false;
}

void Lexer::acceptRun(std::string_view valid) {
    for (;;) {
        char32_t r = next();
        if (!(r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos)) break;
    }
    backup();
}

// Queues the error at the start of the current item. State functions return its result, Done,
// which ends the scan.
Lexer::State Lexer::errorf(std::string message) {
    Item item;
    item.type = ItemType::Error;
    item.pos = static_cast<uint32_t>(start_);
    item.line = startLine_;
    item.message = std::move(message);
    items_.push_back(std::move(item));
    return State::Done;
}

Item Lexer::Next() {
    while (items_.empty()) {
        if (state_ == State::Done) {
            // After EOF or an error the parser does not ask again; answer EOF regardless.
            Item eof;
            eof.type = ItemType::Eof;
            eof.pos = static_cast<uint32_t>(pos_);
            eof.line = line_;
            return eof;
        }
        // A step may queue nothing, as for a comment, or two items, such as the last Text and Eof;
        // hence the loop and the queue.
        state_ = step(state_);
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

Lexer::State Lexer::step(State s) {
    switch (s) {
        case State::Text: return lexText();
        case State::LeftDelim: return lexLeftDelim();
        case State::Comment: return lexComment();
        case State::RightDelim: return lexRightDelim();
        case State::InsideAction: return lexInsideAction();
        case State::Space: return lexSpace();
        case State::Identifier: return lexIdentifier();
        case State::Field: return lexFieldOrVariable(ItemType::Field);
        case State::Variable: return lexVariable();
        case State::Char: return lexChar();
        case State::Number: return lexNumber();
        case State::Quote: return lexQuote();
        case State::RawQuote: return lexRawQuote();
        case State::Done: break;
    }
    return State::Done;
}

Lexer::State Lexer::lexText() {
    size_t x = input_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
        pos_ = x;
        size_t trimLength = 0;
        // In "a  {{- x}}" pos_ is 3 and two spaces are trimmed: pos_ goes back to 1, emit queues
        // "a", and pos_ returns to 3 so that ignore drops the spaces.
        if (hasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
            trimLength = rightTrimLength(input_.substr(start_, pos_ - start_));
        }
        pos_ -= trimLength;
        if (pos_ > start_) {
            // find jumped over this text without next(), so its newlines are counted here. Text
            // that was trimmed away entirely gives no item.
            line_ += countNewlines(input_.substr(start_, pos_ - start_));
            emit(ItemType::Text);
        }
        pos_ += trimLength;
        ignore();
        return State::LeftDelim;
    }
    pos_ = input_.size();
    if (pos_ > start_) {
        line_ += countNewlines(input_.substr(start_, pos_ - start_));
        emit(ItemType::Text);
    }
    emit(ItemType::Eof);
    return State::Done;
}

// Accepts "}}" and, with trimSpaces set, a space followed by "-}}". It only looks; pos_ stays
// where it is.
bool Lexer::atRightDelim(bool& trimSpaces) {
    std::string_view rest = input_.substr(pos_);
    if (hasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
        trimSpaces = true;
        return true;
    }
    trimSpaces = false;
    return rest.starts_with(kRightDelim);
}

Lexer::State Lexer::lexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trimSpace = hasLeftTrimMarker(input_.substr(pos_));
    size_t afterMarker = trimSpace ? 2 : 0;
    // The comment test looks behind the trim marker and comes before emit, so a comment queues no
    // LeftDelim.
    if (input_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
        pos_ += afterMarker;
        ignore();
        return State::Comment;
    }
    emit(ItemType::LeftDelim);
    pos_ += afterMarker;
    ignore();
    parenDepth_ = 0;
    return State::InsideAction;
}

Lexer::State Lexer::lexComment() {
    pos_ += kLeftComment.size();
    size_t i = input_.find(kRightComment, pos_);
    if (i == std::string_view::npos) return errorf("unclosed comment");
    pos_ = i + kRightComment.size();
    bool trimSpace;
    if (!atRightDelim(trimSpace)) return errorf("comment ends before closing delimiter");
    if (trimSpace) pos_ += 2;
    pos_ += kRightDelim.size();
    if (trimSpace) pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
    return State::Text;
}

Lexer::State Lexer::lexRightDelim() {
    bool trimSpace = hasRightTrimMarker(input_.substr(pos_));
    if (trimSpace) {
        pos_ += 2;
        ignore();
    }
    pos_ += kRightDelim.size();
    emit(ItemType::RightDelim);
    if (trimSpace) {
        // Dropping the space now means lexText starts behind it, and ignore keeps the line count
        // right.
        pos_ += leftTrimLength(input_.substr(pos_));
        ignore();
    }
    return State::Text;
}

Lexer::State Lexer::lexInsideAction() {
    bool trim;
    // The delimiter is tested before anything is read, because its trimming form begins with a
    // space that would otherwise be taken for a Space item.
    if (atRightDelim(trim)) {
        if (parenDepth_ == 0) return State::RightDelim;
        return errorf("unclosed left paren");
    }
    char32_t r = next();
    if (r == kEof) return errorf("unclosed action");
    if (isSpace(r)) {
        backup();  // in case the space starts " -}}"
        return State::Space;
    }
    switch (r) {
        case '=': emit(ItemType::Assign); return State::InsideAction;
        case ':':
            if (next() != '=') return errorf("expected :=");
            emit(ItemType::Declare);
            return State::InsideAction;
        case '|': emit(ItemType::Pipe); return State::InsideAction;
        case '"': return State::Quote;
        case '`': return State::RawQuote;
        case '$': return State::Variable;
        case '\'': return State::Char;
        case '.':
            if (pos_ < input_.size()) {
                char c = input_[pos_];
                // The character after the dot decides: ".Name" is a field, ".5" a number.
                if (c < '0' || c > '9') return State::Field;
            }
            backup();
            return State::Number;
        case '(':
            emit(ItemType::LeftParen);
            ++parenDepth_;
            return State::InsideAction;
        case ')':
            emit(ItemType::RightParen);
            --parenDepth_;
            // The ')' is already queued, so the parser receives it before the error.
            if (parenDepth_ < 0) return errorf("unexpected right paren " + sharpU(r));
            return State::InsideAction;
        default: break;
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
        backup();
        return State::Number;
    }
    if (isAlphaNumeric(r)) {
        backup();
        return State::Identifier;
    }
    // What is left, such as ',', goes out as a one-character item for the parser to judge.
    if (r < 0x80 && text::IsPrint(r)) {
        emit(ItemType::Char);
        return State::InsideAction;
    }
    return errorf("unrecognized character in action: " + sharpU(r));
}

Lexer::State Lexer::lexSpace() {
    int numSpaces = 0;
    while (isSpace(peek())) {
        next();
        ++numSpaces;
    }
    // lexInsideAction backed up over a space, so at least one was read here and pos_ - 1 is the
    // last of them.
    std::string_view rest = input_.substr(pos_ - 1);
    if (hasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
        // That last space belongs to the trim marker. With two spaces before "-}}" the first is
        // emitted as Space; with one, nothing is left to emit.
        backup();
        if (numSpaces == 1) return State::RightDelim;
    }
    emit(ItemType::Space);
    return State::InsideAction;
}

Lexer::State Lexer::lexIdentifier() {
    for (;;) {
        char32_t r = next();
        if (isAlphaNumeric(r)) continue;
        backup();
        std::string_view word = input_.substr(start_, pos_ - start_);
        if (!atTerminator()) return errorf("bad character " + sharpU(r));
        ItemType key = keyword(word);
        if (key > ItemType::Keyword) {
            // While breakOK_ or continueOK_ is false, the matching word is an ordinary identifier.
            if ((key == ItemType::Break && !breakOK_) ||
                (key == ItemType::Continue && !continueOK_)) {
                emit(ItemType::Identifier);
            } else {
                emit(key);
            }
        } else if (word[0] == '.') {
            emit(ItemType::Field);
        } else if (word == "true" || word == "false") {
            emit(ItemType::Bool);
        } else {
            emit(ItemType::Identifier);
        }
        return State::InsideAction;
    }
}

Lexer::State Lexer::lexVariable() {
    if (atTerminator()) {
        emit(ItemType::Variable);
        return State::InsideAction;
    }
    return lexFieldOrVariable(ItemType::Variable);
}

// Called with the leading '.' or '$' already read. A name stops at the next '.', so "$x.y" gives
// Variable "$x" and then Field ".y". A bare '.' becomes Dot, and a bare '$' stays Variable.
Lexer::State Lexer::lexFieldOrVariable(ItemType type) {
    if (atTerminator()) {
        emit(type == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
        return State::InsideAction;
    }
    char32_t r;
    for (;;) {
        r = next();
        if (!isAlphaNumeric(r)) {
            backup();
            break;
        }
    }
    if (!atTerminator()) return errorf("bad character " + sharpU(r));
    emit(type);
    return State::InsideAction;
}

// Tells whether a name may end at pos_, without consuming anything. '=' is not in the list, so
// "$x:=1" is accepted but "$x=1" is a bad character.
bool Lexer::atTerminator() {
    char32_t r = peek();
    if (isSpace(r)) return true;
    switch (r) {
        case kEof:
        case '.':
        case ',':
        case '|':
        case ':':
        case ')':
        case '(': return true;
        default: break;
    }
    return input_.substr(pos_).starts_with(kRightDelim);
}

Lexer::State Lexer::lexChar() {
    for (;;) {
        char32_t r = next();
        if (r == '\\') {
            // The rune after a backslash is skipped, so \' does not end the constant. Whether the
            // escape is a valid one is not checked here.
            char32_t e = next();
            if (e != kEof && e != '\n') continue;
            return errorf("unterminated character constant");
        }
        if (r == kEof || r == '\n') return errorf("unterminated character constant");
        if (r == '\'') break;
    }
    emit(ItemType::CharConstant);
    return State::InsideAction;
}

Lexer::State Lexer::lexNumber() {
    auto bad = [&] {
        std::string msg = "bad number syntax: ";
        text::AppendQuote(msg, input_.substr(start_, pos_ - start_));
        return errorf(std::move(msg));
    };
    if (!scanNumber()) return bad();
    char32_t sign = peek();
    if (sign == '+' || sign == '-') {
        // In "1+2i" the first scan takes "1" and this one "+2i", sign included. "1+2" fails for
        // want of the 'i'.
        if (!scanNumber() || input_[pos_ - 1] != 'i') return bad();
        emit(ItemType::Complex);
    } else {
        emit(ItemType::Number);
    }
    return State::InsideAction;
}

// Follows the shape of a number, not its value: sign, base prefix, digits, fraction, exponent and
// 'i'.
bool Lexer::scanNumber() {
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
        if (accept("xX")) {
            digits = "0123456789abcdefABCDEF_";
        } else if (accept("oO")) {
            digits = "01234567_";
        } else if (accept("bB")) {
            digits = "01_";
        }
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // The length of digits tells the base: 11 is decimal, which takes 'e', and 23 is hexadecimal,
    // which takes 'p' as in "0x1p4". Octal and binary match neither, so a changed digit set needs
    // these tests changed too.
    if (digits.size() == 10 + 1 && accept("eE")) {
        accept("+-");
        acceptRun("0123456789_");
    }
    if (digits.size() == 16 + 6 + 1 && accept("pP")) {
        accept("+-");
        acceptRun("0123456789_");
    }
    accept("i");
    if (isAlphaNumeric(peek())) {
        // Reads the offending character so that the message quotes "3k" and not just "3".
        next();
        return false;
    }
    return true;
}

Lexer::State Lexer::lexQuote() {
    for (;;) {
        char32_t r = next();
        if (r == '\\') {
            char32_t e = next();
            if (e != kEof && e != '\n') continue;
            return errorf("unterminated quoted string");
        }
        if (r == kEof || r == '\n') return errorf("unterminated quoted string");
        if (r == '"') break;
    }
    emit(ItemType::String);
    return State::InsideAction;
}

Lexer::State Lexer::lexRawQuote() {
    for (;;) {
        char32_t r = next();
        // Newlines and backslashes are ordinary characters here, so only the end of input is an
        // error.
        if (r == kEof) return errorf("unterminated raw quoted string");
        if (r == '`') break;
    }
    emit(ItemType::RawString);
    return State::InsideAction;
}

}  // namespace ostra::tmpl
