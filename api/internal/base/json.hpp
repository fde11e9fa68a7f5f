#pragma once
// A small JSON writer whose output matches the encoder web clients of this server were
// written against: compact, "<", ">", "&", U+2028 and U+2029 written as \u escapes,
// invalid UTF-8 replaced by U+FFFD. Callers emit map-built objects in key order themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace central::json {

// The deepest nesting of arrays and objects a JSON value read by the server may have,
// as the platform's decoder allows; deeper input is an error, never a deep recursion.
inline constexpr size_t kMaxDepth = 10000;

// NestingWithin reports whether the first JSON value in text nests at most limit levels
// deep. Only brackets outside strings are counted; syntax is left to the real reader.
bool NestingWithin(std::string_view text, size_t limit = kMaxDepth);

// Quote appends s as a JSON string literal.
void Quote(std::string& out, std::string_view s);

// Writer builds one value; comma placement is tracked per nesting level.
class Writer {
public:
    Writer& BeginObject();
    Writer& EndObject();
    Writer& BeginArray();
    Writer& EndArray();
    Writer& Key(std::string_view key);
    Writer& String(std::string_view s);
    Writer& Int(int64_t v);
    Writer& Bool(bool v);
    Writer& Null();
    // Line returns the value followed by a line break, as a response body.
    std::string Line() const { return out_ + "\n"; }
    const std::string& Text() const { return out_; }

private:
    void separate();
    std::string out_;
    uint64_t needComma_ = 0;  // bit per nesting level
    int depth_ = 0;
    bool afterKey_ = false;
};

}  // namespace central::json
