#pragma once
// The Go YAML writer's block-style emitter: its column and indentation bookkeeping, scalar
// analysis and style choice, and the scalar writers. Indent 4, no line folding, no comments,
// no anchors; flow style only for empty collections.

#include <string>
#include <string_view>
#include <vector>

namespace ostra::yaml::detail {

enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal };

// What a node is nested in, as the Go emitter's state stack records it.
enum class Parent { Document, SequenceItem, MappingKey, MappingValue };

struct ScalarInfo {
    bool multiline = false;
    bool flowPlainAllowed = false;
    bool blockPlainAllowed = false;
    bool singleQuotedAllowed = false;
    bool blockAllowed = false;
};

ScalarInfo AnalyzeScalar(std::string_view value);

// Whether c, first in a scalar, makes it an indicator whatever follows ("-", "?" and ":" do
// only before a blank).
inline bool IsLeadingIndicator(char c) {
    return std::string_view("#,[]{}&*!|>'\"%@`").find(c) != std::string_view::npos;
}

class Emitter {
public:
    std::string& out() { return out_; }

    // tag is "" or a short tag ("!!binary").
    void Scalar(std::string_view value, std::string_view tag, Style style, const ScalarInfo& info,
                Parent parent, bool simpleKey);
    void EmptySequence(Parent parent) { emptyCollection('[', ']', parent); }
    void EmptyMapping(Parent parent) { emptyCollection('{', '}', parent); }

    void BeginBlock(Parent parent) { increaseIndent(false, parent); }
    void EndBlock() { popIndent(); }
    void SequenceItem() {
        writeIndent();
        writeIndicator("-", true, false, true);
    }
    void MappingKey() { writeIndent(); }
    void ComplexKey() { writeIndicator("?", true, false, true); }
    void SimpleValue() { writeIndicator(":", false, false, false); }
    void ComplexValue() {
        writeIndent();
        writeIndicator(":", true, false, true);
    }
    void EndDocument() { writeIndent(); }

private:
    void emptyCollection(char open, char close, Parent parent);
    void increaseIndent(bool flow, Parent parent);
    void popIndent() {
        indent_ = indents_.back();
        indents_.pop_back();
    }
    void put(char c) {
        out_ += c;
        ++column_;
    }
    void putBreak() {
        out_ += '\n';
        column_ = 0;
        indention_ = true;
    }
    // One character (all its bytes) of s at i.
    void write(std::string_view s, size_t& i);
    void writeBreak(std::string_view s, size_t& i);
    void writeIndent();
    void writeIndicator(std::string_view indicator, bool needWhitespace, bool isWhitespace,
                        bool isIndention);
    void writePlain(std::string_view value);
    void writeSingleQuoted(std::string_view value);
    void writeUnfolded(std::string_view value, char quote);
    void writeDoubleQuoted(std::string_view value);
    void writeLiteral(std::string_view value);
    void writeBlockHints(std::string_view value);

    std::string out_;
    int column_ = 0;
    bool whitespace_ = true;
    bool indention_ = true;
    int indent_ = -1;
    std::vector<int> indents_;
    int flowLevel_ = 0;
};

}  // namespace ostra::yaml::detail
