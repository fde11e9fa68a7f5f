#include "api/internal/base/json.hpp"

namespace central::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// decodeRune reads one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decodeRune(std::string_view s, size_t i, uint32_t& rune) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        rune = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        rune = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        rune = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        rune = c & 0x07;
        min = 0x10000;
    } else
        return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        rune = (rune << 6) | (d & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

void Quote(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        uint32_t rune = 0;
        size_t len = decodeRune(s, i, rune);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (rune == 0x2028 || rune == 0x2029) {
            out += rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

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
