/*
 * Declares the token stream that the template parser reads. A Lexer is built over one input and
 * Next() is then called once per Item. The input and the val of an Item are views, not copies, so
 * the text must outlive both the Lexer and the items taken from it. Scan position, line numbers,
 * parenthesis depth and the current State are members, so scanning can resume where the previous
 * call left off.
 */
#pragma once
// The lexer of Go's text/template: items pulled one at a time, with Go's error texts.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace ostra::tmpl {

// Each action keyword has a type of its own, so the parser can switch on the type without
// comparing text. The two boolean constants share Bool and are told apart by val.
enum class ItemType : uint8_t {
    Error,
    Bool,
    Char,
    CharConstant,
    Comment,
    Complex,
    Assign,
    Declare,
    Eof,
    Field,
    Identifier,
    LeftDelim,
    LeftParen,
    Number,
    Pipe,
    RawString,
    RightDelim,
    RightParen,
    Space,
    String,
    Text,
    Variable,
    Keyword,  // keywords follow
    Block,
    Break,
    Continue,
    Dot,
    Define,
    Else,
    End,
    If,
    Nil,
    Range,
    Template,
    With,
};

struct Item {
    ItemType type = ItemType::Eof;
    uint32_t pos = 0;
    std::string_view val;  // a view of the input, or of message for errors
    int line = 1;
    std::string message;  // error text

    // How the parser names the item in "unexpected ..." errors.
    std::string Describe() const;
};

class Lexer {
public:
    Lexer(std::string_view input, bool breakOK, bool continueOK)
        : input_(input), breakOK_(breakOK), continueOK_(continueOK) {}

    Item Next();

private:
    enum class State : uint8_t {
        Text,
        LeftDelim,
        Comment,
        RightDelim,
        InsideAction,
        Space,
        Identifier,
        Field,
        Variable,
        Char,
        Number,
        Quote,
        RawQuote,
        Done
    };

    // Lies above U+10FFFF, the highest Unicode code point, so it cannot be confused with a
    // character of the input.
    static constexpr char32_t kEof = 0xFFFFFFFF;

    char32_t next();
    char32_t peek();
    void backup();
    void emit(ItemType t);
    void ignore();
    bool accept(std::string_view valid);
    void acceptRun(std::string_view valid);
    State errorf(std::string message);
    bool atTerminator();
    bool atRightDelim(bool& trimSpaces);
    bool scanNumber();

    State lexText();
    State lexLeftDelim();
    State lexComment();
    State lexRightDelim();
    State lexInsideAction();
    State lexSpace();
    State lexIdentifier();
    State lexFieldOrVariable(ItemType type);
    State lexVariable();
    State lexChar();
    State lexNumber();
    State lexQuote();
    State lexRawQuote();
    State step(State s);

    std::string_view input_;
    bool breakOK_, continueOK_;
    size_t pos_ = 0, start_ = 0;
    bool atEOF_ = false;
    int parenDepth_ = 0;
    int line_ = 1, startLine_ = 1;
    size_t lastWidth_ = 0;
    State state_ = State::Text;
    std::deque<Item> items_;
};

}  // namespace ostra::tmpl
