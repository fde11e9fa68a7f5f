#pragma once
// A small JSON writer whose output matches the encoder web clients of this server were
// written against: compact, "<", ">", "&", U+2028 and U+2029 written as \u escapes,
// invalid UTF-8 replaced by U+FFFD. Callers emit map-built objects in key order themselves.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/json.hpp"

namespace central::json {

// Appends s as a JSON string literal, with the escapes those clients expect.
inline void Quote(std::string& out, std::string_view s) {
    ostra::base::AppendJSONString(out, s, {.html = true, .lineSeparators = true});
}

// Builds one value; comma placement is tracked per nesting level.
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
    // Returns the value followed by a line break, as a response body.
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
