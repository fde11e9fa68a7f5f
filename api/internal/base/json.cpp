/*
 * Appends JSON text piece by piece to one string; every key, value and opening bracket first
 * passes through separate, which decides on the comma.
 */
#include "api/internal/base/json.hpp"

namespace central::json {

// In {"a":1,"b":2} the key a sets the level's bit, the 1 only clears afterKey_, and the key b
// finds the bit set and writes the comma. The 64 bits allow 64 open levels.
void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ > 0) {
        uint64_t bit = uint64_t{1} << (depth_ - 1);
        if (needComma_ & bit) out_ += ',';
        needComma_ |= bit;
    }
}

Writer& Writer::BeginObject() {
    separate();
    out_ += '{';
    ++depth_;
    // An earlier sibling at this depth may have left the bit set.
    needComma_ &= ~(uint64_t{1} << (depth_ - 1));
    return *this;
}
Writer& Writer::EndObject() {
    --depth_;
    out_ += '}';
    return *this;
}
Writer& Writer::BeginArray() {
    separate();
    out_ += '[';
    ++depth_;
    needComma_ &= ~(uint64_t{1} << (depth_ - 1));
    return *this;
}
Writer& Writer::EndArray() {
    --depth_;
    out_ += ']';
    return *this;
}
Writer& Writer::Key(std::string_view key) {
    separate();
    Quote(out_, key);
    out_ += ':';
    afterKey_ = true;
    return *this;
}
Writer& Writer::String(std::string_view s) {
    separate();
    Quote(out_, s);
    return *this;
}
Writer& Writer::Int(int64_t v) {
    separate();
    out_ += std::to_string(v);
    return *this;
}
Writer& Writer::Bool(bool v) {
    separate();
    out_ += v ? "true" : "false";
    return *this;
}
Writer& Writer::Null() {
    separate();
    out_ += "null";
    return *this;
}

}  // namespace central::json
